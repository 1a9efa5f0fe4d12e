#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/hash_text.h"

// What making a file's new version from the content store needs and gives: the files it works
// on, and an outcome that either says the staging file holds the new version, verified, or why
// the classic stream must be fetched instead.

enum class StoreFallback {
  None,             // the staging file holds the new version, verified
  IndexRefused,     // the index is not the one named, or not a sound index
  IndexMismatch,    // the index does not match the list's entry (pack size)
  NotWorthIt,       // the ranges would cost as much as the classic stream or more
  LocalUnreadable,  // the local file could not be read
  FetchFailed,      // the pack source reported a failure
  RangeShort,       // a range came with fewer bytes than asked
  RangeLong,        // a range came with more bytes than asked
  ChunkBroken,      // a fetched chunk is no zstd frame of its length, or not the chunk named
  LocalChanged,     // a local chunk no longer has its digest (the file changed meanwhile)
  FileMismatch,     // the whole file's SHA-256 or MD5 is not the one expected
  StagingFailed,    // the staging file could not be written
};

struct StoreOutcome {
  StoreFallback fallback = StoreFallback::None;
  std::string detail;          // what went wrong, for the support log; empty after a success
  uint64_t fetched_bytes = 0;  // of the pack, in the ranges asked for
  uint64_t local_bytes = 0;    // of the file, taken from the local file
  size_t ranges = 0;

  bool Assembled() const { return fallback == StoreFallback::None; }
};

// Short English name of the reason, for logs.
const char* StoreFallbackName(StoreFallback fallback);

struct StoreTarget {
  std::u16string local_file;         // the version the client has (missing: nothing to reuse)
  std::u16string staging_file;       // made or emptied; holds the new version after a success only
  Digest md5{};                      // the list's digest of the new version
  uint64_t classic_stream_size = 0;  // the list's size of the classic stream
  // Called after each chunk written with the bytes of the file done and its length.
  std::function<void(uint64_t done, uint64_t total)> progress;
};
