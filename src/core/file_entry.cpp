#include "core/file_entry.h"

#include <utility>

File::File(bool is_critical, bool only_once, std::u16string relative_path,
           std::u16string_view hash_text, int64_t compressed_size, Timestamp changed)
    : critical(is_critical),
      once(only_once),
      path(std::move(relative_path)),
      hash(DecodeHashText(hash_text, HashRule::Lenient)),
      size(compressed_size),
      timestamp(changed) {}

void ParseHash(std::u16string_view hash_text, File& target) {
  target.hash = DecodeHashText(hash_text, HashRule::Strict);
}
