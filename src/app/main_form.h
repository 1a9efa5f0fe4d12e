#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/news_browser.h"
#include "app/window_run_view.h"
#include "controls/al_progress_bar.h"
#include "controls/img_btn.h"
#include "core/downloader_thread.h"
#include "core/language_table.h"
#include "core/png_pack.h"
#include "toolkit/form.h"
#include "toolkit/image.h"
#include "toolkit/label.h"
#include "toolkit/panel.h"
#include "toolkit/region.h"
#include "toolkit/taskbar.h"

// The launcher window. Two instances make the one window a player sees: the background window
// (held in MainForm: per-pixel alpha, the taskbar button, no controls) and the foreground window
// (MainFormFG: owned by the background window, every control, shaped to its controls, white
// see-through). Both are built from the same window description.
class TMainForm : public TForm {
 public:
  explicit TMainForm(TControl* owner = nullptr);
  ~TMainForm() override;

  void Dispatch(TMessage& message) override;

  // Event handlers of the window description.
  void FormCreate(TObject* sender);
  void FormKeyDown(TObject* sender, uint16_t key);
  void CloseBtnClick(TObject* sender);
  void MinBtnClick(TObject* sender);
  void WebsiteBtnClick(TObject* sender);
  void FbBtnClick(TObject* sender);
  void CpBtnClick(TObject* sender);
  void LbBtnClick(TObject* sender);
  void ForumBtnClick(TObject* sender);
  void FullCheckBtnClick(TObject* sender);
  void StartBtnClick(TObject* sender);
  void engBtnClick(TObject* sender);
  void secondlangBtnClick(TObject* sender);

  // The news browser's events.
  void BrowserDocumentComplete(TObject* sender, int readyState);
  void BrowserBeforeNavigate2(TObject* sender, const std::u16string& address, bool& cancel);
  void BrowserNewWindow2(TObject* sender, bool& cancel);

  // Reloads the language table from the language base and applies texts, fonts and the
  // language's button pictures; argument follows text k when the status key is -k.
  void ApplyLanguage(const std::u16string& argument);

  // Binds each member below to the form's control of the member's name (the description names
  // them so); throws Exception naming a control that is missing, named twice or of another
  // type. The constructor binds them once the description's controls are made.
  void BindControls();

  // The controls, in declaration order; the form owns them.
  TImage* background = nullptr;
  TLabel* downloadStatus = nullptr;
  TALProgressBar* file_progress = nullptr;
  TImgBtn* CloseBtn = nullptr;
  TALProgressBar* total_progress = nullptr;
  TImgBtn* MinBtn = nullptr;
  TImgBtn* WebsiteBtn = nullptr;
  TImgBtn* ForumBtn = nullptr;
  TImgBtn* FbBtn = nullptr;
  TImgBtn* CpBtn = nullptr;
  TImgBtn* engBtn = nullptr;
  TImgBtn* secondlangBtn = nullptr;
  TImgBtn* StartBtn = nullptr;
  TImgBtn* FullCheckBtn = nullptr;
  TLabel* lblStatus = nullptr;
  TLabel* speedStatus = nullptr;
  TPanel* Panel1 = nullptr;
  TImgBtn* LbBtn = nullptr;

  // The taskbar list object (or nothing) and the slot the workers read it through.
  std::unique_ptr<TaskbarProgress> taskbarObject;
  TaskbarProgress* taskbarList = nullptr;
  LanguageTable languageTable;
  int32_t languageBase = 0;
  TPngPack imagePack;
  // The drag areas of the foreground window, made once at creation.
  TRegion hitMask;
  // What the workers show their runs through; made with the first, outlives every worker.
  std::unique_ptr<WindowRunView> runView;
  // The connections each worker's delivery may open, read from the resources once, when the
  // foreground window is made, so that a damaged resource is logged once per start.
  uint32_t connections = DownloadSettings::kDefaultConnections;
  ThreadHandle<TDownloaderThread> worker;
  std::unique_ptr<TNewsBrowser> browser;
  bool newsLoaded = false;
  // What follows the status text when the status key is negative (a path), as the worker
  // applied it: a language switch puts it after the new language's text.
  std::u16string statusArgument;

 private:
  void LoadDescription();
  void BackgroundFormCreate();
  void ForegroundFormCreate();
  void ShapeRegion();
  void ApplyColorKey();
  void CreateTaskbarList();
  void CreateBrowser();
  void StartWorker(bool fullCheck);
  void SwitchLanguage(const TImgBtn& button);
  void ApplyButtonPictures();
  void WMNCHitTest(TMessage& message);
  void WMMove(TMessage& message);
};

// The two instances, empty until created; each receives its instance before its creation
// handler runs.
extern TMainForm* MainForm;
extern TMainForm* MainFormFG;
// Written by every hit test of either window: whether the press is a drag of the foreground.
extern bool dragFromForeground;
