#pragma once

#include <optional>
#include <string>

#include "core/hash_text.h"
#include "os/file.h"

enum class HashStatus {
  Hashed,
  NotOpened,     // the file could not be opened: the box names it (UnreadableFileBox)
  DigestFailed,  // the digest library failed; nothing is shown for it
};

// How hashing a file ended, and what a file that could not be opened names.
struct HashResult {
  HashStatus status = HashStatus::Hashed;
  std::u16string path;       // NotOpened: the file
  std::u16string errorCode;  // NotOpened: the system's error code in decimal
  bool inUse = false;        // NotOpened: another program holds the file (os::IsFileInUse)

  explicit operator bool() const { return status == HashStatus::Hashed; }
};

// The MD5 digest of a local file's whole content, into out after a success (out is left as it
// was otherwise). It shows nothing. A read error ends the content early, so the digest then
// covers only what was read.
HashResult HashFile(const std::u16string& path, Digest& out);

// The two halves of HashFile, for callers that hash several files at once.

// Opens a local file to hash it, sharing it with every other program meanwhile (the game, an
// editor, a virus scanner); a file that cannot be opened gives none, and `result` names it.
std::optional<os::FileHandle> OpenToHash(const std::u16string& path, HashResult& result);
// The MD5 digest of the rest of an open file, as HashFile makes it: a read error ends the
// content early. False when the digest library failed.
bool DigestRest(os::FileHandle& file, Digest& out);
