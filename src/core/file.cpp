#include "core/file.h"

#include <utility>

File::File(bool critical, bool once, std::u16string path, std::u16string_view hash_text,
           int64_t size, Timestamp timestamp)
    : critical(critical),
      once(once),
      path(std::move(path)),
      hash(DecodeHashText(hash_text, HashRule::Lenient)),
      size(size),
      timestamp(timestamp) {}

void ParseHash(std::u16string_view hash_text, File& target) {
  target.hash = DecodeHashText(hash_text, HashRule::Strict);
}
