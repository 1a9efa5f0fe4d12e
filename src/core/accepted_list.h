#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/update_signature.h"

// A launcher that checks signatures remembers the signed list it accepted last: the list's
// number (the root's "number" attribute, which every publish raises) and the SHA-256 of its
// bytes. A later list with a lower number is an old list replayed; one with the same number
// must be the very same list. The file lies beside data.dat.
struct AcceptedList {
  uint64_t number = 0;
  std::string digest;  // 64 lowercase hexadecimal digits

  bool operator==(const AcceptedList&) const = default;
};

// The file's name, reserved: no manifest entry may take it (IsReservedName).
inline constexpr char16_t kAcceptedListName[] = u"~download.accepted";

// The list's number as the publisher writes it: 1 to 20 decimal digits, no sign, no spaces,
// within 64 bits. Empty for anything else.
std::optional<uint64_t> ParseListNumber(std::string_view text);

// The SHA-256 of the list's bytes, as 64 lowercase hexadecimal digits.
std::string ListDigest(std::string_view list);

// The file's content: the number in decimal, one space, the digest, a line end.
std::string AcceptedListText(const AcceptedList& list);
// Reads that content back; empty for anything else (a damaged or planted file counts as none).
std::optional<AcceptedList> ParseAcceptedList(std::string_view text);

// Whether the received list (its number attribute's text, empty when it has none, and its
// digest) may follow the one accepted last. Without a number the list passes only when no
// numbered list was accepted before: the caller then checks its age by its timestamps.
ListTrust CheckListNumber(const std::optional<AcceptedList>& accepted, std::string_view number_text,
                          const std::string& digest);

// The accepted list's file of a game: beside data.dat (DataFilePath).
std::u16string AcceptedListPath(std::u16string_view launcher_folder, std::u16string_view game_path);
// The file's list; empty when the file is missing, unreadable or not of this form. At most a
// few hundred bytes are read of it.
std::optional<AcceptedList> ReadAcceptedList(const std::u16string& path);
