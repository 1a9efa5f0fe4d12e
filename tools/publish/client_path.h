#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// Why the launcher would refuse this client path ("\" between folders, UTF-8), or an empty text
// when it takes it: a path that is empty, begins with "\" or "/", holds ":" (a drive), has a
// ".." component, a component that is a Windows device name or ends in a dot or a space, an
// empty or "." component or one of more than 255 bytes (FirstNameFault), is not valid UTF-8, or
// has 4095 bytes or more (the launcher cuts such paths).
std::string PathRefusal(std::string_view utf8_path);

// Why one file or folder name, as the file system gives it, cannot be published, or an empty
// text. Beyond PathRefusal's rules, a name must hold no character that Windows refuses in
// names (control characters and < > : " | ? * \), must not be a device name (CON, NUL.txt,
// COM1 and the like) and must not end in a dot or a space: the launcher could not create the
// file, and "*" would split a batch request list. On success `utf8` holds the name in UTF-8.
std::string NameRefusal(const std::filesystem::path& name, std::string& utf8);

// One regular file of the client folder.
struct ClientFile {
  std::u16string path;  // relative to the client folder, "\" between folders
  std::string utf8;     // the same path in UTF-8, as files.xml holds it
  std::filesystem::path source;
};

// Every regular file under the folder, at any depth (links are followed); empty folders give
// nothing. Throws PublishError naming the first path that cannot be published or read.
std::vector<ClientFile> ListClientFiles(const std::filesystem::path& folder);

// Whether the file system's form of this path converts to Unicode and back unchanged and, on
// POSIX, holds no "\" (which the file layer takes as a separator): the publisher's folders must.
bool IsUsableLocalPath(const std::filesystem::path& path);

// The path as a UTF-8 text for messages.
std::string Shown(const std::filesystem::path& path);

}  // namespace publish
