#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "os/file.h"

namespace os {

// A file written under a temporary name beside its target and put in the target's place in one
// step once it is complete: until Commit, whoever opens the target finds the previous file
// exactly as it was. The temporary name is made new (a file or link already standing there is
// removed first, never followed), and the move replaces a link at the target instead of
// writing through it. Destroyed without Commit, it removes its temporary file.
class ReplacementFile {
 public:
  // Every failure throws SystemError naming the target, which is what the player knows of.
  ReplacementFile(std::u16string target, std::u16string temporary);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Writes every byte or throws.
  void Write(std::span<const uint8_t> bytes);
  // Closes the file and moves it over the target; when either step fails, the temporary file
  // is removed before the throw.
  void Commit();

  const std::u16string& Target() const { return target_; }

 private:
  void Discard() noexcept;

  std::u16string target_;
  std::u16string temporary_;
  FileHandle file_;
  bool open_ = true;
};

}  // namespace os
