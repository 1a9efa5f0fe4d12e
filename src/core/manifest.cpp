#include "core/manifest.h"

#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "core/path_text.h"
#include "os/codepage.h"
#include "os/unicode.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

namespace {

constexpr std::u16string_view kXmlErrorCaption = u"Error in XML file!";

enum class TextEncoding { Narrow, Utf8, Utf16LittleEndian, Utf16BigEndian };

// The byte-order mark, if any, and how many bytes it takes.
TextEncoding DetectEncoding(std::string_view bytes, size_t& mark_length) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return mark_length = 3, TextEncoding::Utf8;
  if (bytes.starts_with("\xFF\xFE")) return mark_length = 2, TextEncoding::Utf16LittleEndian;
  if (bytes.starts_with("\xFE\xFF")) return mark_length = 2, TextEncoding::Utf16BigEndian;
  return mark_length = 0, TextEncoding::Narrow;
}

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    text[i] = static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  if (bytes.size() % 2 != 0) text += u'\uFFFD';  // a unit cut short is shown, not dropped
  return text;
}

std::u16string DecodeText(std::string_view bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return os::Utf8ToUtf16(bytes);
    case TextEncoding::Utf16LittleEndian:
      return DecodeUtf16(bytes, false);
    case TextEncoding::Utf16BigEndian:
      return DecodeUtf16(bytes, true);
    case TextEncoding::Narrow:
      break;
  }
  return os::FromNarrow(bytes);
}

// Splits at CR LF, LF or CR and ends every line with LF. A text that ends with a line end has
// no empty line after it.
std::u16string JoinLinesWithLf(std::u16string_view text) {
  std::u16string joined;
  joined.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r') {
      joined += c;
      continue;
    }
    joined += u'\n';
    if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  if (!joined.empty() && joined.back() != u'\n') joined += u'\n';
  return joined;
}

// The text pugixml parses, which it reads as UTF-8. Without a byte-order mark the bytes make a
// round trip through the narrow code page, which keeps a UTF-8 manifest as it is wherever that
// code page maps every byte. With a mark the decoded text is handed over as UTF-8: in the
// narrow code page every character outside it would be lost from the paths.
std::string ParserText(std::string_view manifest) {
  size_t mark_length = 0;
  const TextEncoding encoding = DetectEncoding(manifest, mark_length);
  const std::u16string lines = JoinLinesWithLf(DecodeText(manifest.substr(mark_length), encoding));
  return encoding == TextEncoding::Narrow ? os::ToNarrow(lines) : os::Utf16ToUtf8(lines);
}

bool IsNamed(pugi::xml_node node, const char* name) { return std::strcmp(node.name(), name) == 0; }

std::u16string AttributeText(pugi::xml_node node, const char* name) {
  return os::Utf8ToUtf16(node.attribute(name).value());
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The timestamp attribute holds the 64-bit pattern as hexadecimal digits without prefix.
// Leading zeros are allowed; more than 16 significant digits, no digits or any other character
// is the conversion error of "0x" followed by the text.
Timestamp ParseTimestamp(const char* text) {
  uint64_t bits = 0;
  const size_t length = std::strlen(text);
  bool valid = length > 0;
  for (size_t i = 0; valid && i < length; ++i) {
    const int digit = HexDigitValue(text[i]);
    valid = digit >= 0 && bits >> 60 == 0;
    bits = bits << 4 | static_cast<uint64_t>(digit);
  }
  if (!valid) {
    throw Exception(u"'0x" + os::Utf8ToUtf16(text) + u"' is not a valid integer value");
  }
  return Timestamp(bits);
}

File ReadSelfEntry(pugi::xml_node node) {
  File self;
  self.path = Utf8ToPath(node.attribute("path").value());
  ParseHash(AttributeText(node, "hash"), self);
  self.size = node.attribute("size").as_llong(-1);
  return self;
}

File ReadEntry(pugi::xml_node node) {
  const bool critical = IsNamed(node, "critical");
  const bool once = !node.attribute("once").empty();
  std::u16string path = Utf8ToPath(node.attribute("path").value());
  const std::u16string hash_text = AttributeText(node, "hash");
  const int64_t size = node.attribute("size").as_llong(0);
  const pugi::xml_attribute stamp = node.attribute("timestamp");
  const Timestamp timestamp = stamp ? ParseTimestamp(stamp.value()) : Timestamp();
  return File(critical, once, std::move(path), hash_text, size, timestamp);
}

bool LoadDocument(std::string_view manifest, pugi::xml_document& document) {
  const std::string text = ParserText(manifest);
  const pugi::xml_parse_result result = document.load_string(text.c_str(), pugi::parse_default);
  if (!result) {
    ShowMessage(os::Utf8ToUtf16(result.description()), std::u16string(kXmlErrorCaption),
                MessageIcon::Error);
    return false;
  }
  if (document.find_node([](pugi::xml_node node) { return IsNamed(node, "timestamp"); })) {
    ShowMessage(u"Invalid XML (contains <timestamp />)!", std::u16string(kXmlErrorCaption),
                MessageIcon::Error);
    return false;
  }
  return true;
}

}  // namespace

bool ParseManifest(std::string_view manifest, EntrySet& entries, File& self) {
  pugi::xml_document document;
  if (!LoadDocument(manifest, document)) return false;
  pugi::xml_node node = document.document_element().first_child();
  if (IsNamed(node, "self")) {
    self = ReadSelfEntry(node);
    node = node.next_sibling();
  } else {
    self = File();
  }
  entries.Clear();
  for (; node; node = node.next_sibling()) entries.Insert(ReadEntry(node));
  return true;
}
