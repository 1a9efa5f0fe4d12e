#include "core/accepted_list.h"

#include <array>
#include <openssl/evp.h>

#include "core/stored_timestamp.h"
#include "os/file.h"
#include "os/system_error.h"

namespace {

constexpr size_t kDigestDigits = 64;
constexpr size_t kMaxNumberDigits = 20;  // 18446744073709551615
// A well-formed file is under 90 bytes; more is never read.
constexpr size_t kReadLimit = 256;

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::string HexText(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

std::optional<uint64_t> ParseListNumber(std::string_view text) {
  if (text.empty() || text.size() > kMaxNumberDigits) return std::nullopt;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

std::string ListDigest(std::string_view list) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(list.data(), list.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  return HexText(digest, size);
}

std::string AcceptedListText(const AcceptedList& list) {
  return std::to_string(list.number) + " " + list.digest + "\n";
}

std::optional<AcceptedList> ParseAcceptedList(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> number = ParseListNumber(text.substr(0, space));
  const std::string_view digest = text.substr(space + 1);
  if (!number || digest.size() != kDigestDigits) return std::nullopt;
  for (const char c : digest) {
    if (!IsLowerHex(c)) return std::nullopt;
  }
  return AcceptedList{*number, std::string(digest)};
}

ListTrust CheckListNumber(const std::optional<AcceptedList>& accepted, std::string_view number_text,
                          const std::string& digest) {
  if (number_text.empty()) return accepted ? ListTrust::NumberMissing : ListTrust::Trusted;
  const std::optional<uint64_t> number = ParseListNumber(number_text);
  if (!number) return ListTrust::NumberMalformed;
  if (!accepted || *number > accepted->number) return ListTrust::Trusted;
  if (*number < accepted->number) return ListTrust::LowerNumber;
  return digest == accepted->digest ? ListTrust::Trusted : ListTrust::NumberReused;
}

std::u16string AcceptedListPath(std::u16string_view launcher_folder,
                                std::u16string_view game_path) {
  return BesideGamePath(launcher_folder, game_path, kAcceptedListName);
}

std::optional<AcceptedList> ReadAcceptedList(const std::u16string& path) {
  if (os::KindOfPath(path) != os::PathKind::File) return std::nullopt;
  try {
    os::FileHandle file(path, os::FileOpen::ExistingForReading, os::FileShare::Read);
    std::array<uint8_t, kReadLimit> bytes{};
    const size_t read = file.Read(bytes);
    return ParseAcceptedList(std::string_view(reinterpret_cast<const char*>(bytes.data()), read));
  } catch (const os::SystemError&) {
    return std::nullopt;
  }
}
