#pragma once

// How a delivery's work list is asked for: each large entry alone as a static file, the rest in
// download.php batches cut by the limits below, and the form a batch's list travels in. The
// delivery and the check of a server both ask this way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_entry.h"

// Small files travel in batches of about this many compressed bytes (a batch is sent as soon as
// it exceeds it, so it may exceed it by its last entry).
inline constexpr uint32_t BatchLimit = 18'874'368;  // 18 MiB
// A batch's request list also ends at this many items or once it holds this many bytes, so that
// a client of very many small files never sends a list larger than servers take in one request.
inline constexpr size_t BatchItemsLimit = 16'384;
inline constexpr size_t BatchListBytesLimit = 1 << 20;

// One request: the entries [first, end) of the work list.
struct PlannedRequest {
  enum class Kind { Single, Batch };
  Kind kind;
  size_t first;
  size_t end;
  bool operator==(const PlannedRequest&) const = default;
};

// The requests of a work list closed by its end marker, with its large entries first
// (OrderLargeFirst): each large entry alone, then batches of the rest by the batch limits.
std::vector<PlannedRequest> PlanRequests(const std::vector<File>& work_list);

// One item of a batch's request list: the path as UTF-8, "\" kept, and ".bz2".
// With too_long given, it is set when the path is too long for the server (and cut).
std::string RequestListItem(std::u16string_view path, bool* too_long = nullptr);

// The request list compressed as one bzip2 buffer (block size 9). Empty when the library
// failed, which only running out of memory can cause.
std::string CompressList(std::string_view list);

// The POST body of a batch of the entries [first, end): "files=" and the compressed list,
// percent-encoded. Empty when memory ran out. With too_long given, the entries whose paths are
// too long for the server are added to it, in order.
std::string BatchForm(const std::vector<File>& entries, size_t first, size_t end,
                      std::vector<size_t>* too_long = nullptr);
