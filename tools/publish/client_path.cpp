#include "publish/client_path.h"

#include <system_error>

#include "core/path_rules.h"
#include "core/path_text.h"
#include "os/unicode.h"
#include "publish/publish_error.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

bool IsValidUtf8(std::string_view bytes) {
  // The conversion turns malformed input into U+FFFD, so only valid input comes back unchanged.
  return os::Utf16ToUtf8(os::Utf8ToUtf16(bytes)) == bytes;
}

#ifdef _WIN32
bool IsValidUtf16(std::u16string_view units) {
  return os::Utf8ToUtf16(os::Utf16ToUtf8(units)) == units;
}
#endif

bool HasDotDotComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The first component that Windows takes for a device or whose final dot or space it drops.
std::string WindowsOnlyNameIn(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::u16string component = os::Utf8ToUtf16(path.substr(start, end - start));
    if (IsDeviceName(component) || EndsInDotOrSpace(component)) {
      return std::string(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return {};
}

// Why a component is no name of its own (FirstNameFault), or an empty text.
std::string NameFaultText(std::u16string_view path) {
  const PathNameFault found = FirstNameFault(path);
  switch (found.fault) {
    case NameFault::None:
      return {};
    case NameFault::Empty:
      return "it has an empty component (a separator at its end, or two in a row)";
    case NameFault::Dot:
      return "it has a \".\" component, so two paths could name one file";
    case NameFault::TooLong:
      break;
  }
  return "a component has " + std::to_string(os::Utf16ToUtf8(found.name).size()) +
         " bytes in UTF-8; file systems take names of " + std::to_string(kMaxNameBytes) +
         " bytes at most";
}

std::string ForbiddenCharacterIn(std::string_view name) {
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "a control character";
    if (std::string_view("<>:\"|?*\\/").find(c) != std::string_view::npos) {
      return std::string("\"") + c + "\"";
    }
  }
  return {};
}

// The name in UTF-8, or an empty text when the file system's form of it is not valid Unicode.
std::string NameAsUtf8(const fs::path& name) {
#ifdef _WIN32
  const std::u16string units = name.u16string();
  return IsValidUtf16(units) ? os::Utf16ToUtf8(units) : std::string();
#else
  const std::string& bytes = name.native();
  return IsValidUtf8(bytes) ? bytes : std::string();
#endif
}

[[noreturn]] void Refuse(const std::string& shown_path, const std::string& reason) {
  throw PublishError("refused client path \"" + shown_path + "\": " + reason);
}

void ThrowIfFailed(const std::error_code& error, const fs::path& path, const char* doing) {
  if (error)
    throw PublishError(std::string("cannot ") + doing + " " + Shown(path) + ": " + error.message());
}

void Walk(const fs::path& folder, const std::string& prefix, std::vector<ClientFile>& files);

constexpr size_t kStreamSuffixBytes = 4;  // ".bz2"

void Visit(const fs::directory_entry& entry, const std::string& prefix,
           std::vector<ClientFile>& files) {
  std::string name;
  const std::string problem = NameRefusal(entry.path().filename(), name);
  if (!problem.empty()) Refuse(prefix + Shown(entry.path().filename()), problem);
  const std::string path = prefix + name;
  if (const std::string refusal = PathRefusal(path); !refusal.empty()) Refuse(path, refusal);

  std::error_code error;
  const fs::file_status status = entry.status(error);
  ThrowIfFailed(error, entry.path(), "read the type of");
  if (fs::is_directory(status)) return Walk(entry.path(), path + "\\", files);
  if (!fs::is_regular_file(status)) Refuse(path, "it is neither a regular file nor a folder");
  // The file's stream is published as NAME.bz2, which must fit the output's file system too.
  if (name.size() + kStreamSuffixBytes > kMaxNameBytes) {
    Refuse(path, "its stream's name (the name and \".bz2\") would have " +
                     std::to_string(name.size() + kStreamSuffixBytes) +
                     " bytes in UTF-8; file systems take names of " +
                     std::to_string(kMaxNameBytes) + " bytes at most");
  }
  files.push_back({os::Utf8ToUtf16(path), path, entry.path()});
}

void Walk(const fs::path& folder, const std::string& prefix, std::vector<ClientFile>& files) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  ThrowIfFailed(error, folder, "list the folder");
  for (const fs::directory_entry& entry : entries) Visit(entry, prefix, files);
}

}  // namespace

std::string PathRefusal(std::string_view utf8_path) {
  if (utf8_path.empty()) return "the path is empty";
  if (!IsValidUtf8(utf8_path)) return "it is not valid UTF-8";
  if (utf8_path.front() == '\\' || utf8_path.front() == '/') return "it begins with a separator";
  if (utf8_path.find(':') != std::string_view::npos) return "it holds \":\" (a drive or stream)";
  if (HasDotDotComponent(utf8_path)) return "it has a \"..\" component";
  if (const std::string name = WindowsOnlyNameIn(utf8_path); !name.empty()) {
    return "its component \"" + name +
           "\" is a device name or ends in a dot or a space, which Windows does not allow in "
           "file names";
  }
  if (const std::string fault = NameFaultText(os::Utf8ToUtf16(utf8_path)); !fault.empty()) {
    return fault;
  }
  if (IsReservedPath(os::Utf8ToUtf16(utf8_path))) {
    return "a component begins with \"~download.\", which the launcher keeps for its own files";
  }
  if (utf8_path.size() >= kMaxPathBytes) {
    return "it has " + std::to_string(utf8_path.size()) + " bytes in UTF-8; the launcher takes " +
           std::to_string(kMaxPathBytes - 1) + " at most";
  }
  return {};
}

std::string NameRefusal(const fs::path& name, std::string& utf8) {
  utf8 = NameAsUtf8(name);
  if (utf8.empty()) return "the name is not valid UTF-8";
  if (utf8 == "..") return "it has a \"..\" component";
  if (utf8.find(':') != std::string::npos) return "it holds \":\" (a drive or stream)";
  if (const std::string bad = ForbiddenCharacterIn(utf8); !bad.empty()) {
    return "the name holds " + bad + ", which Windows does not allow in file names";
  }
  const std::u16string units = os::Utf8ToUtf16(utf8);
  if (IsDeviceName(units)) {
    return "the name is a device name, which Windows does not allow in file names";
  }
  if (EndsInDotOrSpace(units)) {
    return std::string("the name ends in a ") + (utf8.back() == '.' ? "dot" : "space") +
           ", which Windows does not allow in file names";
  }
  return {};
}

std::vector<ClientFile> ListClientFiles(const fs::path& folder) {
  std::vector<ClientFile> files;
  Walk(folder, "", files);
  return files;
}

bool IsUsableLocalPath(const fs::path& path) {
#ifdef _WIN32
  return IsValidUtf16(path.u16string());
#else
  return IsValidUtf8(path.native()) && path.native().find('\\') == std::string::npos;
#endif
}

std::string Shown(const fs::path& path) {
#ifdef _WIN32
  return os::Utf16ToUtf8(path.u16string());
#else
  return path.native();  // shown as the bytes are, even when they are not UTF-8
#endif
}

}  // namespace publish
