#pragma once

#include <optional>
#include <vector>

#include "core/entry_set.h"
#include "core/file_entry.h"
#include "core/run_failure.h"
#include "toolkit/message_box.h"

class RunContext;

// The delivery step of an update run: fetches and unpacks every entry of the work list, whose
// paths the worker has found confined (FirstRefusedEntry): large entries one by one as static
// files, the rest in download.php batches, each bzip2 stream decoded, hashed and written on the
// fly, on as many connections as the settings say. True when the run may end normally; false
// after a reported failure (the launcher must stop). A run that delivered a stream with the
// wrong digest ends normally but with the "Could not update files" status, and counts it in the
// delivery state's mismatchedStreams.
bool DeliverFiles(RunContext& run, std::vector<File>& work_list);

// Whether the launcher's own entry took its target's place, and, when not, the delivery's own
// failure, if it has one, for the caller to report.
struct SelfDelivery {
  bool delivered;
  std::optional<RunFailure> failure;
};

// Fetches the launcher's own entry alone, as a static file, into its download target: delivered
// when its stream ended with the entry's digest and the file took the target's place. Reports
// nothing on failure but the boxes of the delivery itself.
SelfDelivery DeliverSelf(RunContext& run, const File& self);

// The first entry, the self entry included, whose path does not stay inside the game folder
// (IsConfinedPath), takes a name the launcher keeps for itself (IsReservedPath) or has a
// component that is empty, "." or too long for a file system (FirstNameFault), if any.
const File* FirstRefusedEntry(const EntrySet& entries, const File& self);

// Creates the folders the paths need, parents first. The box of a folder that could not be
// created, or that is a link (it is never followed out of the game folder); none when every
// folder is there.
// `folders`, when given, receives how many folders the work list needs (made or found).
std::optional<MessageBoxRequest> CreateFolders(const std::vector<File>& work_list,
                                               size_t* folders = nullptr);
