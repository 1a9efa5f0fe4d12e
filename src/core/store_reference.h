#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/sha256_digest.h"

// What an entry of files.xml says of the file's version in the content store: its index and its
// pack, each by SHA-256 name and length. Launchers that know nothing of the store ignore these
// attributes; the list's signature covers them like every other byte of the list.
struct StoreReference {
  Sha256Digest index{};
  uint64_t index_size = 0;
  Sha256Digest pack{};
  uint64_t pack_size = 0;

  bool operator==(const StoreReference&) const = default;
};

inline constexpr char kStoreIndexAttribute[] = "store-index";
inline constexpr char kStoreIndexSizeAttribute[] = "store-index-size";
inline constexpr char kStorePackAttribute[] = "store-pack";
inline constexpr char kStorePackSizeAttribute[] = "store-pack-size";

// The largest pack a reference may name (1 TiB): a pack is never larger than its file and a
// little more, and no client file comes near.
inline constexpr uint64_t kMaxStorePackBytes = uint64_t{1} << 40;

// The reference of an entry's four attribute values: names of exactly 64 lower-case hexadecimal
// digits, sizes in decimal digits within the limits of an index and a pack. Empty when any of
// them is missing or malformed: the entry then has no store version and goes the classic way.
std::optional<StoreReference> ParseStoreReference(std::string_view index,
                                                  std::string_view index_size,
                                                  std::string_view pack,
                                                  std::string_view pack_size);

// The store references of a list's entries ("critical" and "normal" elements under the root, not
// the self entry), by path as the manifest reader decodes it (the first of two entries of one
// path counts). The list is read as UTF-8, as the publisher writes it; a list that is not
// well-formed gives none.
std::unordered_map<std::u16string, StoreReference> StoreReferencesOfList(std::string_view list);
