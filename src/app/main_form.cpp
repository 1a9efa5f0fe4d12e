#include "app/main_form.h"

#include <string>
#include <string_view>

#include "app/connections_setting.h"
#include "app/desktop_icon.h"
#include "app/game_name.h"
#include "app/interface_fonts.h"
#include "app/required_resources.h"
#include "app/window_shape.h"
#include "core/launcher_folder.h"
#include "core/settings.h"
#include "os/module_folder.h"
#include "toolkit/exception.h"
#include "toolkit/log.h"
#include "toolkit/shell.h"

TMainForm* MainForm = nullptr;
TMainForm* MainFormFG = nullptr;
bool dragFromForeground = false;

namespace {

constexpr TColor kWhite{255, 255, 255, 255};

// The form's one control of that name. A description without it, or with two of that name, is
// refused here: bound by position, a control added or moved in the description would silently
// shift every member after it onto another control.
TControl& ControlNamed(const TForm& form, std::u16string_view name) {
  TControl* found = nullptr;
  for (size_t i = 0; i < form.ControlCount(); ++i) {
    TControl* control = form.Control(i);
    if (control->Name() != name) continue;
    if (found) {
      throw Exception(u"The window description has two controls named \"" + std::u16string(name) +
                      u"\"");
    }
    found = control;
  }
  if (!found) {
    throw Exception(u"The window description has no control named \"" + std::u16string(name) +
                    u"\"");
  }
  return *found;
}

// Binds member to the control of that name, which must be of the member's type.
template <class T>
void Bind(const TForm& form, std::u16string_view name, T*& member) {
  auto* control = dynamic_cast<T*>(&ControlNamed(form, name));
  if (!control) {
    throw Exception(u"The window description's control \"" + std::u16string(name) +
                    u"\" is not of the type its member needs");
  }
  member = control;
}

}  // namespace

TMainForm::TMainForm(TControl* owner) : TForm(owner) {
  LoadDescription();
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnKeyDown = [this](TObject* sender, uint16_t key) { FormKeyDown(sender, key); };
}

TMainForm::~TMainForm() {
  browser.reset();
  worker.reset();  // waits until its run has ended
}

// The controls by their names in the description, and the handlers it names.
void TMainForm::BindControls() {
  Bind(*this, u"background", background);
  Bind(*this, u"file_progress", file_progress);
  Bind(*this, u"CloseBtn", CloseBtn);
  Bind(*this, u"total_progress", total_progress);
  Bind(*this, u"MinBtn", MinBtn);
  Bind(*this, u"WebsiteBtn", WebsiteBtn);
  Bind(*this, u"ForumBtn", ForumBtn);
  Bind(*this, u"FbBtn", FbBtn);
  Bind(*this, u"CpBtn", CpBtn);
  Bind(*this, u"downloadStatus", downloadStatus);
  Bind(*this, u"StartBtn", StartBtn);
  Bind(*this, u"FullCheckBtn", FullCheckBtn);
  Bind(*this, u"lblStatus", lblStatus);
  lblStatus->SetShortensPaths(true);  // a long path keeps its file name in view
  Bind(*this, u"engBtn", engBtn);
  Bind(*this, u"secondlangBtn", secondlangBtn);
  Bind(*this, u"speedStatus", speedStatus);
  Bind(*this, u"LbBtn", LbBtn);
  Bind(*this, u"Panel1", Panel1);
  const auto on = [this](TImgBtn* control, void (TMainForm::*handler)(TObject*)) {
    control->OnClick = [this, handler](TObject* sender) { (this->*handler)(sender); };
  };
  on(CloseBtn, &TMainForm::CloseBtnClick);
  on(MinBtn, &TMainForm::MinBtnClick);
  on(WebsiteBtn, &TMainForm::WebsiteBtnClick);
  on(ForumBtn, &TMainForm::ForumBtnClick);
  on(FbBtn, &TMainForm::FbBtnClick);
  on(CpBtn, &TMainForm::CpBtnClick);
  on(StartBtn, &TMainForm::StartBtnClick);
  on(FullCheckBtn, &TMainForm::FullCheckBtnClick);
  on(engBtn, &TMainForm::engBtnClick);
  on(secondlangBtn, &TMainForm::secondlangBtnClick);
  on(LbBtn, &TMainForm::LbBtnClick);
}

void TMainForm::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case kWmMove:
      WMMove(message);
      return;
    case kWmNcHitTest:
      WMNCHitTest(message);
      return;
    default:
      TForm::Dispatch(message);
  }
}

void TMainForm::WMNCHitTest(TMessage& message) {
  if (!Enabled()) return;
  const int32_t x = MessageX(message.LParam) - Left();
  const int32_t y = MessageY(message.LParam) - Top();
  const bool hit = this != MainForm && hitMask.Contains(x, y);
  dragFromForeground = hit;
  if (this == MainForm || hit) {
    message.Result = kHtCaption;  // the system moves the window while the user drags
  } else {
    DefaultHandler(message);
  }
}

// Keeps the pair together: the partner takes this window's top-left corner and goes to the top.
// A foreground window moved by its partner (no drag of its own) leaves the partner alone.
void TMainForm::WMMove(TMessage&) {
  if (!Enabled()) return;
  if (this != MainForm && !dragFromForeground) return;
  TRect bounds;
  if (!Window() || !Window()->ScreenBounds(bounds)) return;
  TMainForm* partner = this == MainForm && MainFormFG ? MainFormFG : MainForm;
  if (partner && partner->Window()) partner->Window()->MoveToTop(bounds.left, bounds.top);
}

void TMainForm::FormCreate(TObject*) {
  if (this == MainForm) {
    BackgroundFormCreate();
  } else {
    ForegroundFormCreate();
  }
}

void TMainForm::BackgroundFormCreate() {
  LoadLauncherSettings(LauncherFolder());
  const Settings& settings = ProcessSettings();
  if (!settings.skipShortcut) {
    CreateDesktopIcon(os::ModulePath(), settings.shortcutName, LauncherFolder(),
                      u"Play " + GameName());
  }
  LoadPackOrExit(imagePack, kImagePackResourceId);
  TPngImage image;
  imagePack.GetImage(-1, image);
  SetBounds(Left(), Top(), static_cast<int32_t>(image.Width()),
            static_cast<int32_t>(image.Height()));
  ShowLayered(PremultipliedPixels(image));
  DestroyControls();
}

void TMainForm::ForegroundFormCreate() {
  LoadPackOrExit(imagePack, kImagePackResourceId);
  RegisterInterfaceFonts();
  ApplyLanguage(u"");
  ShapeRegion();
  ApplyColorKey();
  CreateTaskbarList();
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  // The start button's strips are cut now, against its one-frame size. Left to its first
  // tick, a worker that enabled the button before that tick (which shows the whole up strip)
  // would have the strips cut against the strip's own size: no animation and a dimension box.
  StartBtn->Tick();
  hitMask = DragAreaMask(*this);
  CreateBrowser();
  connections = StampedConnections();
  StartWorker(false);
}

void TMainForm::ShapeRegion() {
  LoadPackOrExit(imagePack, kImagePackResourceId);
  TPngImage image;
  imagePack.GetImage(-1, image);
  background->Picture().SetGraphic(&image);
  SetWindowRegion(ForegroundRegion(*this, *background, *Panel1));
}

void TMainForm::ApplyColorKey() {
  SetColor(kWhite);
  SetTransparentColorValue(kWhite);
  SetTransparentColor(true);
}

// Progress on the taskbar button needs the taskbar list of Windows 7 (6.1) or later; without it
// the workers show none.
void TMainForm::CreateTaskbarList() {
  Shell& shell = CurrentShell();
  const Shell::Version version = shell.SystemVersion();
  if (version.major < 6 || (version.major == 6 && version.minor == 0)) return;
  taskbarObject = shell.CreateTaskbarProgress(*MainForm);
  taskbarList = taskbarObject.get();
  if (taskbarList) taskbarList->SetProgressState(TaskbarProgress::State::NoProgress);
}

void TMainForm::CreateBrowser() {
  newsLoaded = false;
  browser = std::make_unique<TNewsBrowser>(this);
  browser->SetParent(this);
  browser->SetBounds(Panel1->Left(), Panel1->Top(), Panel1->Width(), Panel1->Height());
  browser->OnDocumentComplete = [this](TObject* sender, int readyState) {
    BrowserDocumentComplete(sender, readyState);
  };
  browser->OnBeforeNavigate2 = [this](TObject* sender, const std::u16string& address,
                                      bool& cancel) {
    BrowserBeforeNavigate2(sender, address, cancel);
  };
  browser->OnNewWindow2 = [this](TObject* sender, bool& cancel) {
    BrowserNewWindow2(sender, cancel);
  };
  browser->SetVisible(false);
}
