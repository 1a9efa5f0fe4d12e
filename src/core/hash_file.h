#pragma once

#include <string>

#include "core/hash_text.h"

// The MD5 digest of a local file's whole content. A file that cannot be opened is reported in a
// box (the path as text, the system's error code in decimal as caption) and gives false; a read
// error ends the content early, so the digest then covers only what was read.
bool HashFile(const std::u16string& path, Digest& out);
