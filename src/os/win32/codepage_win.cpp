#include <windows.h>

#include <algorithm>
#include <climits>

#include "os/codepage.h"
#include "os/win32/wide.h"

namespace os {
namespace {

// The Win32 conversions count in int; longer texts are converted in pieces. A piece never ends
// inside a surrogate pair (UTF-16) or a lead byte (narrow), so that each piece converts alone
// as it would inside the whole.
constexpr size_t kPiece = INT_MAX / 4;

size_t WidePieceLength(std::u16string_view text) {
  size_t length = std::min(text.size(), kPiece);
  if (length < text.size() && length > 0 && text[length - 1] >= 0xD800 &&
      text[length - 1] <= 0xDBFF) {
    --length;
  }
  return length;
}

size_t NarrowPieceLength(std::string_view text) {
  size_t length = std::min(text.size(), kPiece);
  if (length == text.size()) return length;
  // Step back to a byte that cannot start a double-byte character in this code page.
  size_t cut = length;
  while (cut > 0 && IsDBCSLeadByte(static_cast<BYTE>(text[cut - 1]))) --cut;
  // Lead bytes can also be trail bytes; an even run before the cut ends on a whole character.
  return (length - cut) % 2 == 0 ? length : length - 1;
}

// Without best fit a character outside the code page becomes "?" instead of a look-alike:
// a look-alike can be a "\", "/" or quotation mark that the text never held. The UTF-8 code
// page represents everything and does not accept the flag.
DWORD NarrowFlags() { return GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS; }

void AppendNarrow(std::string& out, std::u16string_view piece) {
  const int units = static_cast<int>(piece.size());
  const DWORD flags = NarrowFlags();
  const int bytes =
      WideCharToMultiByte(CP_ACP, flags, Wide(piece), units, nullptr, 0, nullptr, nullptr);
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_ACP, flags, Wide(piece), units, out.data() + start, bytes, nullptr,
                      nullptr);
}

void AppendWide(std::u16string& out, std::string_view piece) {
  const int bytes = static_cast<int>(piece.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, piece.data(), bytes, nullptr, 0);
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(units));
  MultiByteToWideChar(CP_ACP, 0, piece.data(), bytes,
                      reinterpret_cast<wchar_t*>(out.data() + start), units);
}

}  // namespace

std::string ToNarrow(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  while (!text.empty()) {
    const size_t length = WidePieceLength(text);
    AppendNarrow(narrow, text.substr(0, length));
    text.remove_prefix(length);
  }
  return narrow;
}

std::u16string FromNarrow(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  while (!text.empty()) {
    const size_t length = NarrowPieceLength(text);
    AppendWide(wide, text.substr(0, length));
    text.remove_prefix(length);
  }
  return wide;
}

void RoundTripThroughNarrow(std::string& bytes) { bytes = ToNarrow(FromNarrow(bytes)); }

}  // namespace os
