#include "core/delivery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/delivery_coordinator.h"
#include "core/delivery_state.h"
#include "core/launcher_folder.h"
#include "core/path_rules.h"
#include "core/request_plan.h"
#include "core/run_context.h"
#include "core/staged_files.h"
#include "core/status_key.h"
#include "core/work_list.h"
#include "os/folder_handle.h"
#include "os/module_folder.h"
#include "os/system_error.h"
#include "os/unicode.h"
#include "toolkit/log.h"

namespace {

// Makes the folder `name` in `parent` unless one is there; a link standing there is refused,
// never followed: someone may have planted it to make the launcher write elsewhere. Throws
// SystemError naming `shown`.
void MakeUnlessAFolder(const os::FolderHandle& parent, std::u16string_view name,
                       const std::u16string& shown) {
  switch (parent.KindOf(name)) {
    case os::PathKind::Folder:
      return;
    case os::PathKind::Link:
      throw os::SystemError(shown, os::kLinkRefused);
    default:
      parent.CreateChild(name, shown);  // fails, and says so, where a file stands
  }
}

// The same for a folder whose parent is reached from `root`, without following a link either.
void EnsureFolder(const std::u16string& root, const std::u16string& path) {
  MakeUnlessAFolder(os::OpenBeneath(root, FolderPart(path)), NamePart(path), root + path);
}

// The folders of a work list made in one walk: each is opened, or made and opened, beneath its
// parent's handle, which stays open while the folders inside it follow (sorted, they come right
// after it), so no folder is reached from the game folder again for each of its subfolders.
// Every name is opened without following a link, as OpenBeneath opens it; a folder moved away
// meanwhile takes the folders made in it along, and none is ever made through a link.
class FolderWalk {
 public:
  // Makes `path` (relative to the game folder, "\" between names) unless it is a folder there;
  // throws SystemError naming it as EnsureFolder does.
  void Ensure(const std::u16string& path) {
    while (!open_.empty() && !IsInside(path, open_.back().path)) open_.pop_back();
    if (open_.empty()) open_.push_back({u"", os::FolderHandle(u"")});
    size_t start = open_.back().path.empty() ? 0 : open_.back().path.size() + 1;
    while (start <= path.size()) {
      size_t end = path.find(u'\\', start);
      if (end == std::u16string::npos) end = path.size();
      std::u16string reached = path.substr(0, end);
      os::FolderHandle folder =
          OpenOrMake(open_.back().folder, path.substr(start, end - start), reached);
      open_.push_back({std::move(reached), std::move(folder)});
      start = end + 1;
    }
  }

 private:
  struct OpenFolder {
    std::u16string path;
    os::FolderHandle folder;
  };

  static bool IsInside(std::u16string_view path, std::u16string_view folder) {
    return folder.empty() || (path.size() > folder.size() && path[folder.size()] == u'\\' &&
                              path.starts_with(folder));
  }

  // Made first, since on a first install no folder is there yet, then opened without following
  // a link; where either fails, the way EnsureFolder goes gives the same refusals and errors.
  static os::FolderHandle OpenOrMake(const os::FolderHandle& parent, std::u16string_view name,
                                     const std::u16string& path) {
    try {
      parent.CreateChild(name, path);
    } catch (const os::SystemError&) {
      // Something stands there already: a folder opens below, anything else is refused there.
    }
    try {
      return parent.OpenChild(name, path);
    } catch (const os::SystemError&) {
      MakeUnlessAFolder(parent, name, path);
      return parent.OpenChild(name, path);
    }
  }

  std::vector<OpenFolder> open_;  // the folders from the game folder down to the last one made
};

// The first folder, in the walk's order, that could not be made, and why; SIZE_MAX when every
// one was. Anything but the system's refusal (out of memory) is carried to be thrown again.
struct FolderFailure {
  size_t index = SIZE_MAX;
  std::optional<os::SystemError> error;
  std::exception_ptr other;
};

// Each folder waits for the system several times (under Wine, round trips to its server, one
// after the other): a long list of them is cut into parts walked side by side, each part
// making the folders above its own that are not there yet. The failure told is the one a single
// walk would meet first: a part stops once a folder before its own has failed.
constexpr size_t kFolderWalkers = 4;
constexpr size_t kFoldersPerWalker = 256;

FolderFailure MakeFoldersInParts(const std::vector<const std::u16string*>& ordered) {
  const size_t parts = std::clamp<size_t>(ordered.size() / kFoldersPerWalker, 1, kFolderWalkers);
  std::vector<FolderFailure> failures(parts);
  std::atomic<size_t> first_failed{SIZE_MAX};
  const auto walk_part = [&](size_t part) {
    FolderWalk walk;
    const size_t end = ordered.size() * (part + 1) / parts;
    for (size_t i = ordered.size() * part / parts; i < end && i < first_failed; ++i) {
      try {
        walk.Ensure(*ordered[i]);
      } catch (const os::SystemError& error) {
        failures[part] = {i, error, nullptr};
      } catch (...) {
        failures[part] = {i, std::nullopt, std::current_exception()};
      }
      if (failures[part].index == SIZE_MAX) continue;
      for (size_t seen = first_failed; i < seen && !first_failed.compare_exchange_weak(seen, i);) {
      }
      return;
    }
  };
  std::vector<std::thread> walkers;
  for (size_t part = 1; part < parts; ++part) {
    try {
      walkers.emplace_back(walk_part, part);
    } catch (const std::system_error&) {
      walk_part(part);  // no thread to be had: this part is walked here
    }
  }
  walk_part(0);
  for (std::thread& walker : walkers) walker.join();
  FolderFailure first;
  for (FolderFailure& failure : failures) {
    if (failure.index < first.index) first = std::move(failure);
  }
  return first;
}

// The game executable's folder, made from the outermost in (the launcher's own folder exists).
// A link is not followed: data.dat is then not written into it (the worker checks again).
void EnsureGameFolder(RunContext& run) {
  const std::u16string& game = run.Settings().gamePath;
  const size_t separator = game.find_last_of(u"\\:");
  if (separator == std::u16string::npos) return;
  const std::u16string launcher = LauncherFolder();
  const std::u16string folder = game.substr(0, separator);
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != u'\\' && folder[at] != u'/') continue;
    try {
      EnsureFolder(launcher, folder.substr(0, at));
    } catch (const os::SystemError&) {
      run.ShowBox({u"Nie utworzono dla run_custom", u"", MessageIcon::Error});
      return;
    }
  }
}

// The counters and bars of a delivery of `total` bytes, before its first request.
void StartCounting(RunContext& run, uint64_t total) {
  DeliveryState& state = run.Delivery();
  state.totalBytes = total;
  state.receivedBytes = 0;
  state.sampleBytes = 0;
  state.mismatchedStreams = 0;
  state.sampleStart = run.ReadCounter();
}

// The folders' phase has a line of its own in the support log: on a first install it can take
// longer than the check before it.
void LogFolderPhase(size_t folders, std::chrono::steady_clock::duration taken) {
  if (folders == 0) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(taken).count());
  LogLine(u"folders: " + os::DecimalText(uint64_t{folders}) + u" made or opened in " +
          os::Utf8ToUtf16(seconds) + u" s");
}

}  // namespace

std::optional<MessageBoxRequest> CreateFolders(const std::vector<File>& work_list,
                                               size_t* folders) {
  std::set<std::u16string> prefixes;  // ordinal order: parents before their subfolders
  for (const File& entry : work_list) {
    for (size_t at = entry.path.find(u'\\'); at != std::u16string::npos;
         at = entry.path.find(u'\\', at + 1)) {
      prefixes.insert(entry.path.substr(0, at));
    }
  }
  const std::vector<const std::u16string*> ordered = [&] {
    std::vector<const std::u16string*> all;
    all.reserve(prefixes.size());
    for (const std::u16string& prefix : prefixes) all.push_back(&prefix);
    return all;
  }();
  const FolderFailure failure = MakeFoldersInParts(ordered);
  if (failure.other) std::rethrow_exception(failure.other);
  if (failure.index != SIZE_MAX) {
    return MessageBoxRequest{*ordered[failure.index], failure.error->CodeText(), MessageIcon::None,
                             MessageButtons::Ok};
  }
  if (folders) *folders = prefixes.size();
  return std::nullopt;
}

const File* FirstRefusedEntry(const EntrySet& entries, const File& self) {
  const auto refused = [](const File& entry) {
    return !IsConfinedPath(entry.path) || IsReservedPath(entry.path) ||
           FirstNameFault(entry.path).fault != NameFault::None;
  };
  if (!self.path.empty() &&
      (IsReservedPath(self.path) || FirstNameFault(self.path).fault != NameFault::None)) {
    return &self;
  }
  for (const File& entry : entries) {
    if (refused(entry)) return &entry;
  }
  return nullptr;
}

bool DeliverFiles(RunContext& run, std::vector<File>& work_list) {
  DeliveryState& state = run.Delivery();
  // Only a list the check closed is delivered: without its end marker the plan would take its
  // last entry for the end and report a delivery that did not happen.
  if (!work_list.empty() && !IsClosedWorkList(work_list)) {
    throw std::logic_error("DeliverFiles: the work list was not checked to its end");
  }
  const auto folders_start = std::chrono::steady_clock::now();
  size_t folders = 0;
  if (const std::optional<MessageBoxRequest> box = CreateFolders(work_list, &folders)) {
    run.Fail(RunFailure::OwnBoxOf(*box));
    return false;
  }
  LogFolderPhase(folders, std::chrono::steady_clock::now() - folders_start);
  if (work_list.empty()) {
    run.SetStatus(StatusKey::AllUpToDate);
    run.Display();
    return true;
  }
  EnsureGameFolder(run);
  const StagingRecord record(work_list);  // outlives the coordinator and its staging files
  run.ShowTaskbarState(TaskbarProgress::State::Normal);
  run.Pending().SetTotalPosition(0);
  run.Pending().SetTotalMax(static_cast<int64_t>(state.totalBytes));
  run.Display();
  StartCounting(run, state.totalBytes);
  DeliveryCoordinator coordinator(run, work_list, os::ModuleFileName(),
                                  DeliveryConnections(run.Settings().connections));
  const bool delivered = coordinator.Deliver(PlanRequests(work_list));
  state.receivedBytes = coordinator.ReceivedBytes();  // a failed delivery's summary counts them too
  if (!delivered) return false;
  coordinator.ShowProgress();
  // Every stream has ended, but one that brought other bytes than the manifest names leaves the
  // client not up to date: the run ends as the other failures do, with the buttons enabled.
  run.SetStatus(state.mismatchedStreams == 0 ? StatusKey::DownloadComplete
                                             : StatusKey::CouldNotUpdate);
  run.Display();
  return true;
}

SelfDelivery DeliverSelf(RunContext& run, const File& self) {
  DeliveryState& state = run.Delivery();
  std::vector<File> list = {self};
  CloseWorkList(list);
  if (const std::optional<MessageBoxRequest> box = CreateFolders(list)) {
    return {false, RunFailure::OwnBoxOf(*box)};
  }
  // A manifest without a size gives -1: nothing known to receive rather than 2^64 bytes.
  StartCounting(run, self.size > 0 ? static_cast<uint64_t>(self.size) : 0);
  const StagingRecord record(list);
  DeliveryCoordinator coordinator(run, list, os::ModuleFileName(), 1);
  const bool delivered =
      coordinator.Deliver({{PlannedRequest::Kind::Single, 0, 1}}, /*report=*/false);
  state.receivedBytes = coordinator.ReceivedBytes();
  return {delivered && state.mismatchedStreams == 0, coordinator.Failure()};
}
