#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Rules on the manifest's paths that need nothing but the text: where a path may lead, the
// address of its stream, and the name a new launcher is downloaded to.

// Whether a manifest path stays inside the game folder: relative, no leading "\" or "/", no
// ":" (a drive or a stream), no ".." component (nor one that Windows reads as ".." once it
// drops trailing dots and spaces), no component that names a device (IsDeviceName) and none
// that ends in a dot or a space (Windows drops them, so the file made would have another name).
// A "." or empty component stays inside too; FirstNameFault refuses those.
bool IsConfinedPath(std::u16string_view path);

// The most bytes one name (a component of a path) may have in UTF-8. Linux's file systems take
// names of 255 bytes, Windows' of 255 UTF-16 units. No character takes more UTF-16 units than
// UTF-8 bytes, so a name within 255 bytes fits both; a limit in UTF-16 units would let names of
// non-ASCII letters through that a Linux file system refuses.
inline constexpr size_t kMaxNameBytes = 255;

// What makes a component of a path no name of its own.
enum class NameFault {
  None,
  Empty,    // two separators in a row, or one at the path's start or end
  Dot,      // ".": it names the folder it stands in, so two paths could name one file
  TooLong,  // more than kMaxNameBytes bytes in UTF-8: no file system creates it
};

struct PathNameFault {
  NameFault fault = NameFault::None;
  std::u16string_view name;  // the component at fault, a view into the path
};

// The first component of the path ("\" or "/" between them) that is empty, "." or too long.
// A path without one names its file in exactly one way and can be created on every system.
PathNameFault FirstNameFault(std::u16string_view path);

// Whether a component of the path lies in the launcher's own namespace: a name that begins
// with "~download." in any letter case, which its staging files and records take. A game file
// of such a name would be removed or overwritten by the launcher's own bookkeeping.
bool IsReservedPath(std::u16string_view path);

// Whether Windows takes this one name for a device instead of a file: CON, PRN, AUX, NUL,
// COM1-COM9 and LPT1-LPT9 (also with the superscript digits 1-3), in any letter case, also
// followed by spaces or by an extension ("NUL.txt", "aux .tar.gz").
bool IsDeviceName(std::u16string_view name);

// Whether the name's last character is a dot or a space.
bool EndsInDotOrSpace(std::u16string_view name);

// The address of an entry's static stream: the base address, the path with "/" between folders
// percent-encoded as UTF-8 (keeping the slashes), and ".bz2".
// With too_long given, a path too long for the server is set there, as the address carries it.
std::string SingleFileAddress(std::u16string_view address, std::u16string_view path,
                              std::u16string* too_long = nullptr);

// The name the new launcher is downloaded to: beside the running file when the self path is
// exactly its name (the running file cannot be replaced), else the self path itself.
std::u16string SelfDownloadTarget(const std::u16string& self_path, const std::u16string& own_name);

// What SelfDownloadTarget appends to the running file's name.
inline constexpr char16_t kNewLauncherSuffix[] = u".new";
