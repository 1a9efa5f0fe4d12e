#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.h"

class TDownloaderThread;

// Small files travel in batches of about this many compressed bytes (a batch is sent as soon as
// it exceeds it, so it may exceed it by its last entry).
inline constexpr uint32_t BatchLimit = 18'874'368;  // 18 MiB

// Fetches and unpacks every entry of the work list: large entries one by one as static files,
// the rest in download.php batches, each bzip2 stream decoded, hashed and written on the fly.
// True when the run may end normally; false after a reported failure (the launcher must stop).
bool DeliverFiles(TDownloaderThread& worker, std::vector<File>& work_list);

// The write callback of every delivery transfer, with the worker as its data: decodes the
// chunk into the current entry's file and moves on at each stream's end. Returns the chunk's
// length, or 0 to abort the transfer.
size_t OnDeliveryData(char* data, size_t size, size_t count, void* worker);

// Whether a manifest path stays inside the game folder: relative, no leading "\" or "/", no
// ":" (a drive or a stream), no ".." component (nor one that Windows reads as ".." once it
// drops trailing dots and spaces).
bool IsConfinedPath(std::u16string_view path);

// Creates the folders the paths need, parents first. False after showing the box of a folder
// that could not be created.
bool CreateFolders(const std::vector<File>& work_list);

// The address of an entry's static stream: the base address, the path with "/" between folders
// percent-encoded as UTF-8 (keeping the slashes), and ".bz2".
std::string SingleFileAddress(std::u16string_view address, std::u16string_view path);

// One item of a batch's request list: the path as UTF-8, "\" kept, and ".bz2".
std::string RequestListItem(std::u16string_view path);

// The request list compressed as one bzip2 buffer (block size 9). Empty when the library
// failed, which only running out of memory can cause.
std::string CompressList(std::string_view list);

// "2 MB of 3 MB (80%)", switching to "1.5 GB of 2.0 GB (75%)" above 1,000,000,000 bytes.
std::u16string FormatDeliveryAmount(uint64_t received, uint64_t total);
