#include "core/png_pack.h"

#include <algorithm>

#include "core/sha1_digest.h"
#include "toolkit/exception.h"

namespace {

uint32_t ReadLittleEndian32(std::span<const uint8_t> bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

TEntry RecordAt(std::span<const uint8_t> body, size_t position) {
  const auto record = body.subspan(position, kPackRecordSize);
  return {static_cast<int32_t>(ReadLittleEndian32(record.subspan(0, 4))),
          ReadLittleEndian32(record.subspan(4, 4)), ReadLittleEndian32(record.subspan(8, 4))};
}

}  // namespace

PackStatus TPngPack::Load(std::optional<ResourceId> resource) {
  if (!resource) return PackStatus::Loaded;
  data_.Clear();
  entries_.clear();
  const RcData found = FindRcData(*resource);
  if (found.status != ResourceStatus::Ok) return PackStatus::NoResource;
  return Open(found.bytes) ? PackStatus::Loaded : PackStatus::BadSeal;
}

bool TPngPack::Open(std::span<const uint8_t> stored) {
  data_.Clear();
  entries_.clear();
  if (stored.size() < kSha1Size) return false;
  const size_t body_size = stored.size() - kSha1Size;
  const auto seal = stored.subspan(body_size);
  data_.SetSize(body_size);
  const std::span<uint8_t> body = data_.Memory();
  for (size_t i = 0; i < body_size; ++i) body[i] = stored[i] ^ seal[i % kSha1Size];
  const Sha1Digest digest = Sha1(body);
  if (!std::equal(digest.begin(), digest.end(), seal.begin())) {
    data_.Clear();
    return false;
  }
  ReadEntries();
  return true;
}

void TPngPack::ReadEntries() {
  // From the last record backwards to the one with offset 0. A table without that record ends at
  // the start of the body: no record is read from before it.
  const std::span<const uint8_t> body = data_.Memory();
  if (body.size() < kPackRecordSize) return;
  size_t position = body.size() - kPackRecordSize;
  while (true) {
    const TEntry entry = RecordAt(body, position);
    entries_.push_back(entry);
    if (entry.offset == 0 || position < kPackRecordSize) return;
    position -= kPackRecordSize;
  }
}

void TPngPack::GetImage(int32_t number, TPngImage& image) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [number](const TEntry& entry) { return entry.number == number; });
  if (found == entries_.end()) throw Exception(u"No such image!");
  data_.Seek(found->offset);
  image.LoadFromStream(data_);
}
