#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/hash_text.h"
#include "core/timestamp.h"

// One file of the game client as the update manifest describes it. A default File (no flags,
// empty path, zero digest, size 0, timestamp 0) also closes the work list as its end marker.
struct File {
  File() = default;
  // The hash text is decoded by the lenient rule: its first 32 characters must be hexadecimal
  // digits. Throws Exception("Invalid hash: " + text) otherwise.
  File(bool is_critical, bool only_once, std::u16string relative_path,
       std::u16string_view hash_text, int64_t compressed_size, Timestamp changed);

  // The end marker closes the work list: a default File. An entry of size 0 with an empty path
  // is taken for it.
  bool IsEndMarker() const { return size == 0 && path.empty(); }

  bool critical = false;  // always verified by content, never by timestamp alone
  bool once = false;      // only has to exist locally; an existing file is never replaced
  std::u16string path;    // relative to the game folder, "\" between folders
  Digest hash{};          // MD5 of the decompressed content
  int64_t size = 0;       // bytes of the compressed form on the server; 0 = nothing to deliver
  Timestamp timestamp;
};

// Decodes a hash text by the strict rule (exactly 32 hexadecimal digits) into target.hash;
// used for the launcher's own entry. Throws Exception("Invalid hash: " + text) otherwise.
void ParseHash(std::u16string_view hash_text, File& target);
