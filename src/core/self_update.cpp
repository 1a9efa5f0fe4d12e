#include "core/self_update.h"

#include <utility>

#include "core/delivery.h"
#include "core/failure_boxes.h"
#include "core/hash_file.h"
#include "core/launcher_folder.h"
#include "core/path_rules.h"
#include "core/run_context.h"
#include "os/file.h"
#include "os/module_folder.h"
#include "os/process.h"
#include "os/replacement_file.h"
#include "os/system_error.h"
#include "os/unicode.h"
#include "toolkit/log.h"
#include "toolkit/thread.h"

namespace {

constexpr char16_t kScriptName[] = u"update.bat";

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string Quoted(const std::u16string& text) {
  std::string quoted(1, '"');
  quoted += os::Utf16ToUtf8(text);
  quoted += '"';
  return quoted;
}

}  // namespace

bool IsSafeSelfPath(std::u16string_view path) {
  if (!IsConfinedPath(path)) return false;
  for (char16_t c : path) {
    if (c == u'"' || c == u'%' || c == u'!' || IsControl(c)) return false;
  }
  return true;
}

std::string UpdateScriptText(uint32_t process_id, const std::u16string& own_name,
                             const std::u16string& self_path, bool rename_new) {
  std::string text = "@echo off\r\nchcp 65001\r\n";
  text += "taskkill /PID " + std::to_string(process_id) + "\r\n";
  text += "ping 127.0.0.1 -n 3 > nul\r\n";
  text += "del " + Quoted(own_name) + "\r\n";
  if (rename_new)
    text += "ren " + Quoted(self_path + kNewLauncherSuffix) + " " + Quoted(self_path) + "\r\n";
  text += "start \"\" " + Quoted(self_path) + "\r\n";
  return text + "del update.bat\r\n";
}

// One self-update of the worker: the check, the download through the delivery, and the
// hand-over to update.bat.
class SelfUpdateRun {
 public:
  SelfUpdateRun(RunContext& run, File self) : w_(run), self_(std::move(self)) {}

  StepResult Run();

 private:
  // The file's digest; a file that cannot be opened is named in its box.
  bool Hash(const std::u16string& path, Digest& digest);
  bool AlreadyFetched();
  SelfDelivery Download();
  bool StartScript();
  void ReportScriptFailure(const os::SystemError& error, const std::u16string& script);

  RunContext& w_;
  File self_;
};

StepResult SelfUpdateRun::Run() {
  Digest own{};
  const bool readable = Hash(os::ModulePath(), own);
  if (readable && own == self_.hash) return StepResult::Next;
  // The path goes into batch commands: it is refused before it touches the disk or the server.
  if (!IsSafeSelfPath(self_.path)) {
    w_.ReportFailedTransfer(self_.path);
    return StepResult::Ended;
  }
  if (!readable && AlreadyFetched()) return StepResult::Next;
  // A failed download leaves nothing under the target's name: the file is written beside it
  // and moved there only once complete.
  if (const SelfDelivery fetched = Download(); !fetched.delivered) {
    w_.Fail(fetched.failure.value_or(RunFailure::TransferOf(self_.path)));
    return StepResult::Ended;
  }
  w_.ReleaseHandle();  // the end steps that would release it do not run after a swap
  return StartScript() ? StepResult::HandedOver : StepResult::Ended;
}

bool SelfUpdateRun::Hash(const std::u16string& path, Digest& digest) {
  const HashResult hashed = HashFile(path, digest);
  if (hashed.status == HashStatus::NotOpened) {
    w_.ShowBox(UnreadableFileBox(hashed, w_.Settings().causes));
  }
  return static_cast<bool>(hashed);
}

// Hash has shown why the own file could not be read. A target holding the entry's digest
// means this version came already and its swap did not take: going on with the current launcher
// beats fetching it and restarting on every start.
bool SelfUpdateRun::AlreadyFetched() {
  const std::u16string target =
      LauncherFolder() + SelfDownloadTarget(self_.path, os::ModuleFileName());
  if (!os::FileExists(target)) return false;
  Digest fetched{};
  return Hash(target, fetched) && fetched == self_.hash;
}

SelfDelivery SelfUpdateRun::Download() {
  w_.SetDownloadingStatus(self_.path);
  w_.Display();
  return DeliverSelf(w_, self_);
}

bool SelfUpdateRun::StartScript() {
  const std::u16string folder = LauncherFolder();
  const std::u16string script = folder + kScriptName;
  try {
    const bool rename_new = os::FileExists(folder + self_.path + kNewLauncherSuffix);
    const std::string text =
        UpdateScriptText(os::CurrentProcessId(), os::ModuleFileName(), self_.path, rename_new);
    // Made beside its name and moved there: a link planted as update.bat is replaced, not
    // written through (the launcher may run elevated).
    os::ReplacementFile file(script);
    file.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    file.Commit();
    LogLine(u"self-update script " + script + u": " + os::Utf8ToUtf16(text));
    if (!os::StartHiddenScript(script)) {
      LogLine(u"self-update script not started: this system has no command interpreter");
    }
    return true;
  } catch (const os::SystemError& error) {
    ReportScriptFailure(error, script);
    return false;
  }
}

// Without its script the swap never happens: the launcher stays, as after a failed download,
// and no script is left that would close whatever process later gets this process id.
void SelfUpdateRun::ReportScriptFailure(const os::SystemError& error,
                                        const std::u16string& script) {
  os::RemoveFileQuietly(script);
  w_.ReportFailure(error.Object(), error.CodeText());
}

StepResult SelfUpdate(RunContext& run, File self) {
  return SelfUpdateRun(run, std::move(self)).Run();
}
