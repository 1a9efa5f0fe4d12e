// The foreground window's buttons and its news browser's events.
#include <optional>
#include <string>

#include "app/main_form.h"
#include "app/site_address.h"
#include "core/builtin_texts.h"
#include "core/ca_bundle.h"
#include "core/failure_boxes.h"
#include "core/launcher_folder.h"
#include "core/settings.h"
#include "os/file.h"
#include "os/unicode.h"
#include "toolkit/dialogs.h"
#include "toolkit/log.h"
#include "toolkit/resources.h"
#include "toolkit/shell.h"

namespace {

constexpr char16_t kGameNotStartedCaption[] = u"Unable to start the game";

// The publisher's public key that forgebox stamped, as PEM text; empty when there is none.
std::string StampedPublicKey() {
  const RcData key = FindRcData(kPublicKeyResource);
  if (key.status != ResourceStatus::Ok) return {};
  return {key.bytes.begin(), key.bytes.end()};
}

// A box's texts in the language whose block starts at `base`.
BoxTexts LoadBox(int32_t base, const BuiltinBox& box) {
  const unsigned caption = static_cast<unsigned>(base) + box.captionId;
  return {LoadResourceString(caption), LoadResourceString(caption + 1)};
}

// The sentences of the failures' causes in the language whose block starts at `base`.
CauseTexts LoadCauses(int32_t base) {
  CauseTexts causes;
  for (size_t i = 0; i < causes.size(); ++i) {
    causes[i] = LoadResourceString(static_cast<unsigned>(base) + kFirstCauseTextId +
                                   static_cast<unsigned>(i));
  }
  return causes;
}

void OpenAddress(const std::u16string& address) {
  if (!IsWebAddress(address)) return;
  LogLine(u"open " + address);
  CurrentShell().OpenAddress(address);
}

}  // namespace

void TMainForm::StartWorker(bool fullCheck) {
  const Settings& settings = ProcessSettings();
  DownloadSettings download;
  download.address = settings.address;
  download.gamePath = settings.gamePath;
  download.fullCheck = fullCheck;
  download.texts = &languageTable;
  download.totalBarMax = total_progress->Max();
  download.caBundlePath = DefaultCaBundle(LauncherFolder());
  download.publicKey = StampedPublicKey();
  download.untrustedList = LoadBox(languageBase, kUntrustedListBox);
  download.diskFull = LoadBox(languageBase, kDiskFullBox);
  download.causes = LoadCauses(languageBase);
  download.connections = connections;
  if (!runView) {
    runView = std::make_unique<WindowRunView>(
        RunControls{lblStatus, downloadStatus, speedStatus, file_progress, total_progress, StartBtn,
                    FullCheckBtn, &statusArgument, &taskbarList});
  }
  WorkerStart start =
      MakeDownloaderThread(true, ProcessSettings().storedTimestamp, *runView, download);
  if (start.fault) {
    // Settings that no run can use: the launcher ends before the first.
    CurrentDialogs().ShowMessage(WorkerStartBox(*start.fault));
    ExitProcessWith(WorkerStartExitCode(*start.fault));
  }
  ThreadHandle<TDownloaderThread> next = std::move(start.worker);
  next->OnTerminate = [] { LogLine(u"worker end"); };
  worker = std::move(next);  // the worker it replaces is waited for first
  LogLine(fullCheck ? u"worker start (full check)" : u"worker start");
  worker->Start();
}

// A handheld's A button sends Enter: it plays as a click on PLAY does, and like the click does
// nothing while PLAY is disabled (during a run). Esc minimises as the minimise button does.
// Either window of the pair may have the focus; the buttons are the foreground window's.
void TMainForm::FormKeyDown(TObject*, uint16_t key) {
  if (!MainFormFG) return;
  if (key == kVkReturn) {
    if (MainFormFG->StartBtn) MainFormFG->StartBtn->Click();
  } else if (key == kVkEscape) {
    MinBtnClick(MainFormFG->MinBtn);
  }
}

void TMainForm::CloseBtnClick(TObject*) { ExitProcessWith(0); }

void TMainForm::MinBtnClick(TObject*) { Application().Minimize(); }

void TMainForm::WebsiteBtnClick(TObject*) { OpenAddress(SiteAddress()); }
void TMainForm::FbBtnClick(TObject*) { OpenAddress(SiteAddress() + u"facebook/"); }
void TMainForm::CpBtnClick(TObject*) { OpenAddress(SiteAddress() + u"discord/"); }
void TMainForm::LbBtnClick(TObject*) { OpenAddress(SiteAddress() + u"youtube/"); }
void TMainForm::ForumBtnClick(TObject*) { OpenAddress(u""); }  // no forum address is set

void TMainForm::FullCheckBtnClick(TObject*) {
  StartBtn->SetEnabled(false);
  FullCheckBtn->SetEnabled(false);
  StartWorker(true);
}

// Starts the game with the current time as its one argument, unless it is loaded in this very
// process, and closes the launcher. A game whose executable is not there yet (a first install
// that failed) is said to be not installed, in the window's language; one that cannot be
// started is named in a box with the system's reason. Either way the launcher stays for the
// player to try again.
void TMainForm::StartBtnClick(TObject*) {
  Shell& shell = CurrentShell();
  const std::u16string game = LauncherFolder() + ProcessSettings().gamePath;
  if (!shell.ModuleLoaded(game)) {
    if (!os::FileExists(game)) {
      LogLine(u"not started: " + game + u" is not there");
      const BoxTexts box =
          InLanguage(LoadBox(languageBase, kGameNotInstalledBox), kGameNotInstalledBox);
      ShowMessage(box.text, box.caption, MessageIcon::Information);
      return;
    }
    const std::u16string command = u"\"" + game + u"\" " + os::DecimalText(shell.UnixSeconds());
    LogLine(u"start " + command);
    if (const std::optional<std::u16string> failure = shell.StartProcess(command)) {
      LogLine(u"start failed: " + *failure);
      ShowMessage(game + u"\n" + *failure, kGameNotStartedCaption, MessageIcon::Error);
      return;
    }
  }
  if (MainForm) MainForm->Close();
}

void TMainForm::BrowserDocumentComplete(TObject*, int readyState) {
  constexpr int kReadyStateComplete = 4;
  if (readyState != kReadyStateComplete) return;
  newsLoaded = true;
  browser->SetVisible(true);
  SendToBack(Panel1);
  Invalidate();
}

// Once the news page is shown, links open in the player's browser instead; only web addresses
// go to the shell.
void TMainForm::BrowserBeforeNavigate2(TObject*, const std::u16string& address, bool& cancel) {
  if (!newsLoaded) return;
  cancel = true;
  OpenAddress(address);
}

void TMainForm::BrowserNewWindow2(TObject*, bool& cancel) {
  if (!newsLoaded) return;
  cancel = true;
  ShowMessage(browser->LocationURL(), u"NewWindow2", MessageIcon::Information);
}
