#pragma once

#include <cstdint>
#include <string>

#include "core/hash_text.h"

namespace publish {

// MD5 of a whole file, read in large chunks.
Digest Md5OfFile(const std::u16string& path);

struct CompressedFile {
  Digest md5{};                 // of the source's content
  int64_t compressed_size = 0;  // bytes of the bzip2 stream written
};

// Writes the source as one bzip2 stream (block size 9, the size that the launcher's decoder
// takes for every stream) to the target, made or emptied first, hashing the source on the way.
// Streams the data: memory use does not grow with the file. Throws on any I/O failure.
CompressedFile CompressFile(const std::u16string& source, const std::u16string& target);

}  // namespace publish
