#include <windows.h>

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/folder_handle.h"
#include "os/system_error.h"
#include "os/win32/wide.h"

namespace os {
namespace {

// Opening, listing and renaming by a name relative to an open folder exist only as native
// calls. They are looked up in ntdll.dll, which every process has loaded, rather than linked:
// the launcher imports no DLL beyond those of the documented Windows API.
using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using QueryDirectoryCall = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                            PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS,
                                            BOOLEAN, PUNICODE_STRING, BOOLEAN);
using SetInformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                            FILE_INFORMATION_CLASS);
using QueryInformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS);
using QueryObjectCall = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
using StatusToErrorCall = ULONG(NTAPI*)(NTSTATUS);

struct NativeCalls {
  CreateFileCall create_file;
  QueryDirectoryCall query_directory;
  SetInformationCall set_information;
  QueryInformationCall query_information;
  QueryObjectCall query_object;
  StatusToErrorCall status_to_error;
};

template <typename Call>
Call Find(HMODULE module, const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Every Windows NT release exports all six, so none is missing.
const NativeCalls& Native() {
  static const NativeCalls calls = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return NativeCalls{Find<CreateFileCall>(ntdll, "NtCreateFile"),
                       Find<QueryDirectoryCall>(ntdll, "NtQueryDirectoryFile"),
                       Find<SetInformationCall>(ntdll, "NtSetInformationFile"),
                       Find<QueryInformationCall>(ntdll, "NtQueryInformationFile"),
                       Find<QueryObjectCall>(ntdll, "NtQueryObject"),
                       Find<StatusToErrorCall>(ntdll, "RtlNtStatusToDosError")};
  }();
  return calls;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

HANDLE AsHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

bool Succeeded(NTSTATUS status) { return status >= 0; }

// A taken name (STATUS_OBJECT_NAME_COLLISION) translates to ERROR_ALREADY_EXISTS, while
// CreateFileW reports ERROR_FILE_EXISTS: callers that try another name compare with kNameTaken
// alone.
uint32_t ErrorCodeOf(NTSTATUS status) {
  const ULONG code = Native().status_to_error(status);
  return code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : code;
}

[[noreturn]] void ThrowStatus(const std::u16string& path, NTSTATUS status) {
  throw SystemError(path, ErrorCodeOf(status));
}

// One name, nothing that could reach further: a separator would lead through whatever stands at
// the folder part, wildcards would make the listing match other names.
bool IsSingleName(std::u16string_view name) {
  return !name.empty() && name.size() <= UNICODE_STRING_MAX_CHARS &&
         name.find_first_of(u"\\/*?<>\"") == std::u16string_view::npos;
}

void RequireSingleName(std::u16string_view name, const std::u16string& path) {
  if (!IsSingleName(name)) throw SystemError(path, ERROR_INVALID_NAME);
}

UNICODE_STRING NativeText(std::u16string_view name) {
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(Wide(name));
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  return text;
}

// Opens `name` in the folder as the handle names it, synchronous like CreateFileW's handles; an
// empty name opens the folder itself once more.
NTSTATUS OpenRelative(HANDLE folder, std::u16string_view name, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, HANDLE* opened) {
  UNICODE_STRING text = NativeText(name);
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK status{};
  return Native().create_file(opened, access | SYNCHRONIZE, &attributes, &status, nullptr,
                              FILE_ATTRIBUTE_NORMAL, share, disposition,
                              options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

// A reparse point that stands for another name, as KindOfPath counts them: a name surrogate
// (symbolic link, junction, mount point), or one without a tag, as Wine reports its links.
bool IsLinking(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag));
}

bool OpenedALink(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return IsLinking(tag.FileAttributes, tag.ReparseTag);
  }
  BY_HANDLE_FILE_INFORMATION information{};
  return !GetFileInformationByHandle(handle, &information) ||
         (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// File systems without lasting file ids answer 0, or all ones for an id wider than 64 bits.
bool IsLastingId(uint64_t id) { return id != 0 && id != ~uint64_t{0}; }

// The file id alone (FileInternalInformation: the id GetFileInformationByHandle gives as its
// index), without the volume's serial number that GetFileInformationByHandle asks for too: Wine
// fetches that from its mount manager, some twenty server calls, while the id costs none.
std::optional<uint64_t> FileIdOf(HANDLE handle) {
  struct {
    LARGE_INTEGER IndexNumber;
  } internal{};
  IO_STATUS_BLOCK io{};
  if (!Succeeded(Native().query_information(handle, &io, &internal, sizeof internal,
                                            FileInternalInformation))) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(internal.IndexNumber.QuadPart);
}

enum class Listing { Found, Absent, Unreadable };

struct ListedEntry {
  Listing listing = Listing::Unreadable;
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
  uint64_t id = 0;
};

// What the folder's listing says of `name`, a link not followed. Each query gets a handle of its
// own: a folder handle keeps the pattern of its first query for every later one.
ListedEntry ListedEntryOf(HANDLE folder, std::u16string_view name) {
  HANDLE opened = nullptr;
  if (!Succeeded(OpenRelative(folder, u"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                              FILE_DIRECTORY_FILE, &opened))) {
    return {};
  }
  const OwnedHandle listing(opened);
  alignas(FILE_ID_BOTH_DIR_INFO) unsigned char buffer[4096];
  UNICODE_STRING pattern = NativeText(name);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      Native().query_directory(listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                               FileIdBothDirectoryInformation, TRUE, &pattern, TRUE);
  if (!Succeeded(status)) {
    const uint32_t code = ErrorCodeOf(status);
    const bool absent = code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES;
    return {absent ? Listing::Absent : Listing::Unreadable};
  }
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
  // For a reparse point this field holds its tag instead of the size of extended attributes.
  return {Listing::Found, entry->FileAttributes, entry->EaSize,
          static_cast<uint64_t>(entry->FileId.QuadPart)};
}

// Windows opens a link itself under FILE_OPEN_REPARSE_POINT, and OpenedALink sees it. Wine 8
// follows a Unix link all the same and hands out the target's handle, with no trace of the
// link; its listing, though, still marks the link's entry FILE_ATTRIBUTE_REPARSE_POINT. The
// listing is read after the open, so its entry must also carry the opened folder's file id: a
// link put in the folder's place, or the other way round, in between changes the id. Comparing
// names instead would fail under Wine, which keeps the name a handle was opened by even after
// the folder moves. A listing that cannot be read, or ids a file system does not keep, leave
// the handle's own answer standing.
bool ListedAsTheOpenedFolder(HANDLE folder, std::u16string_view name, HANDLE child) {
  const ListedEntry entry = ListedEntryOf(folder, name);
  if (entry.listing == Listing::Unreadable) return true;
  if (entry.listing == Listing::Absent) return false;  // moved away since the open
  if (IsLinking(entry.attributes, entry.reparse_tag)) return false;
  const std::optional<uint64_t> id = FileIdOf(child);
  return !id || !IsLastingId(*id) || !IsLastingId(entry.id) || *id == entry.id;
}

// The system's full name of the open file or folder, its volume as the device the system
// knows it by (what GetFinalPathNameByHandleW gives with VOLUME_NAME_NT, without the look-ups
// that call adds to turn the name into one a program can open: under Wine those cost three
// server calls for every file). Names a handle was opened by relative to a folder come out
// whole, the folder's own name included.
std::optional<std::wstring> SystemNameOf(HANDLE handle) {
  alignas(OBJECT_NAME_INFORMATION) unsigned char first[1024];
  std::vector<unsigned char> larger;
  void* buffer = first;
  ULONG size = sizeof first;
  ULONG needed = 0;
  NTSTATUS status = Native().query_object(handle, ObjectNameInformation, buffer, size, &needed);
  if (!Succeeded(status) && needed > size) {
    larger.resize(needed);
    buffer = larger.data();
    size = needed;
    status = Native().query_object(handle, ObjectNameInformation, buffer, size, &needed);
  }
  if (!Succeeded(status)) return std::nullopt;
  const UNICODE_STRING& name = static_cast<const OBJECT_NAME_INFORMATION*>(buffer)->Name;
  if (name.Buffer == nullptr || name.Length == 0) return std::nullopt;
  return std::wstring(name.Buffer, name.Length / sizeof(wchar_t));
}

bool IsNamedIn(const std::optional<std::wstring>& folder_name, std::u16string_view name,
               const std::optional<std::wstring>& file_name) {
  if (!file_name || !folder_name) return !file_name && !folder_name;
  std::wstring expected = *folder_name;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected.append(Wide(name), name.size());
  return CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()),
                              file_name->c_str(), static_cast<int>(file_name->size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

// Each name costs Wine a server call; asked once per folder, not once per file. A name the
// system could not give is not kept.
struct FolderHandle::KnownName {
  std::mutex lock;
  std::optional<std::wstring> name;

  std::optional<std::wstring> Kept(HANDLE folder) {
    const std::lock_guard hold(lock);
    if (!name) name = SystemNameOf(folder);
    return name;
  }
  std::optional<std::wstring> AskedAgain(HANDLE folder) {
    const std::lock_guard hold(lock);
    name = SystemNameOf(folder);
    return name;
  }
};

namespace {

// Wine renames and removes a file by the Unix name it noted when the file was opened, and that
// name is made of the folder's name as noted when the folder was opened: after the folder has
// been moved and a link put in its place, the name leads through the link, and a rename or
// removal would act on whatever stands at the other end. The system's name for the file shows
// that: it must be the folder's name and the file's. Windows acts on the open file itself and
// there the two agree; a file system that can give neither name proves nothing. The folder's
// name is the one kept; when the file's does not match it, the folder is asked again, as the
// folder may have moved since (Windows names a moved folder by its new place; Wine never does).
bool KnownByItsNameHere(HANDLE folder, FolderHandle::KnownName& known, std::u16string_view name,
                        HANDLE file) {
  const std::optional<std::wstring> file_name = SystemNameOf(file);
  return IsNamedIn(known.Kept(folder), name, file_name) ||
         IsNamedIn(known.AskedAgain(folder), name, file_name);
}

// The file `name` itself, never a link's target, opened for renaming or removing it.
NTSTATUS OpenForDeletion(HANDLE folder, std::u16string_view name, HANDLE* opened) {
  return OpenRelative(folder, name, DELETE, kShareAll, FILE_OPEN,
                      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, opened);
}

NTSTATUS RenameInFolder(HANDLE file, HANDLE folder, std::u16string_view to) {
  const size_t name_bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + name_bytes +
                                    sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(rename->FileName, to.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  return Native().set_information(file, &io, rename, static_cast<ULONG>(buffer.size()),
                                  FileRenameInformation);
}

}  // namespace

const uint32_t kNameTaken = ERROR_FILE_EXISTS;

FolderHandle::FolderHandle(const std::u16string& path) {
  const std::u16string opened = path.empty() ? u"." : path;
  const HANDLE handle = CreateFileW(Wide(opened), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw SystemError(path, GetLastError());
  OwnedHandle folder(handle);
  // Backup semantics open files as well as folders. The attributes alone, not
  // GetFileInformationByHandle, whose volume serial number costs Wine some twenty server calls.
  FILE_BASIC_INFO information{};
  if (!GetFileInformationByHandleEx(folder.get(), FileBasicInfo, &information,
                                    sizeof information)) {
    throw SystemError(path, GetLastError());
  }
  if (!(information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw SystemError(path, ERROR_DIRECTORY);
  }
  knownName_ = std::make_shared<KnownName>();
  native_ = reinterpret_cast<intptr_t>(folder.release());
}

void FolderHandle::CloseQuietly() noexcept {
  if (native_ != -1) CloseHandle(AsHandle(std::exchange(native_, -1)));
}

FolderHandle FolderHandle::OpenChild(std::u16string_view name, const std::u16string& path) const {
  RequireSingleName(name, path);
  HANDLE opened = nullptr;
  const NTSTATUS status = OpenRelative(AsHandle(native_), name, kFolderAccess, kShareAll, FILE_OPEN,
                                       FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &opened);
  if (!Succeeded(status)) ThrowStatus(path, status);
  FolderHandle child;
  child.native_ = reinterpret_cast<intptr_t>(opened);  // closed by its destructor on a throw
  child.knownName_ = std::make_shared<KnownName>();
  if (OpenedALink(opened) || !ListedAsTheOpenedFolder(AsHandle(native_), name, opened)) {
    throw SystemError(path, kLinkRefused);
  }
  return child;
}

void FolderHandle::CreateChild(std::u16string_view name, const std::u16string& path) const {
  RequireSingleName(name, path);
  HANDLE made = nullptr;
  const NTSTATUS status = OpenRelative(AsHandle(native_), name, FILE_LIST_DIRECTORY, kShareAll,
                                       FILE_CREATE, FILE_DIRECTORY_FILE, &made);
  if (!Succeeded(status)) ThrowStatus(path, status);
  CloseHandle(made);
}

PathKind FolderHandle::KindOf(std::u16string_view name) const {
  if (!IsSingleName(name)) return PathKind::Missing;
  // Asked by name relative to a folder, Wine 8 reports every name missing
  // (NtQueryAttributesFile), so the listing tells.
  const ListedEntry entry = ListedEntryOf(AsHandle(native_), name);
  if (entry.listing != Listing::Found) return PathKind::Missing;
  if (IsLinking(entry.attributes, entry.reparse_tag)) return PathKind::Link;
  if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  return entry.attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::Other : PathKind::File;
}

FileHandle FolderHandle::CreateNewFile(std::u16string_view name, const std::u16string& path) const {
  RequireSingleName(name, path);
  // FILE_CREATE fails on any name that exists, a link included, dangling or not.
  HANDLE made = nullptr;
  const NTSTATUS status =
      OpenRelative(AsHandle(native_), name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                   FILE_CREATE, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &made);
  if (!Succeeded(status)) ThrowStatus(path, status);
  return FileHandle::Adopt(path, reinterpret_cast<intptr_t>(made));
}

FileHandle FolderHandle::OpenExistingFile(std::u16string_view name,
                                          const std::u16string& path) const {
  RequireSingleName(name, path);
  // Wine opens a link's target even with FILE_OPEN_REPARSE_POINT: a link is refused by its kind.
  if (KindOf(name) == PathKind::Link) throw SystemError(path, kLinkRefused);
  HANDLE opened = nullptr;
  const NTSTATUS status =
      OpenRelative(AsHandle(native_), name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                   FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &opened);
  if (!Succeeded(status)) ThrowStatus(path, status);
  return FileHandle::Adopt(path, reinterpret_cast<intptr_t>(opened));
}

void FolderHandle::ProbeReplaceable(std::u16string_view name, const std::u16string& path) const {
  RequireSingleName(name, path);
  // As os::ProbeReplaceable: write and delete access with the sharing a new file needs, so a
  // holder that does not share them refuses this open exactly as it would refuse the move.
  HANDLE probe = nullptr;
  const NTSTATUS status =
      OpenRelative(AsHandle(native_), name, GENERIC_WRITE | DELETE, kShareAll, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &probe);
  if (Succeeded(status)) {
    CloseHandle(probe);
    return;
  }
  const uint32_t code = ErrorCodeOf(status);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
  // Wine opens a link's target even here; the move replaces the link and never reaches it.
  if (KindOf(name) == PathKind::Link) return;
  throw SystemError(path, code);
}

// The file is opened again by its name, though the caller may have made it through a handle of
// its own: under Wine the name that handle keeps was noted when it was made, and after the folder
// was swapped for a link it passes the check below and still leads the move through the link.
void FolderHandle::RenameReplacing(std::u16string_view from, std::u16string_view to,
                                   const std::u16string& path) const {
  RequireSingleName(from, path);
  RequireSingleName(to, path);
  HANDLE opened = nullptr;
  const NTSTATUS status = OpenForDeletion(AsHandle(native_), from, &opened);
  if (!Succeeded(status)) ThrowStatus(path, status);
  const OwnedHandle file(opened);
  if (!KnownByItsNameHere(AsHandle(native_), *knownName_, from, opened))
    throw SystemError(path, kLinkRefused);
  const NTSTATUS renamed = RenameInFolder(opened, AsHandle(native_), to);
  if (!Succeeded(renamed)) ThrowStatus(path, renamed);
}

void FolderHandle::RemoveFileQuietly(std::u16string_view name) const noexcept {
  if (!IsSingleName(name)) return;
  HANDLE opened = nullptr;
  if (!Succeeded(OpenForDeletion(AsHandle(native_), name, &opened))) return;
  const OwnedHandle file(opened);
  try {
    if (!KnownByItsNameHere(AsHandle(native_), *knownName_, name, opened)) return;
  } catch (...) {
    return;  // out of memory for the names: nothing to report
  }
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  IO_STATUS_BLOCK io{};
  Native().set_information(opened, &io, &disposition, sizeof disposition,
                           FileDispositionInformation);
}

// One query after the other on a handle of its own (it keeps the pattern of its first query),
// each filling the buffer with as many entries as fit, until none is left.
std::vector<std::u16string> FolderHandle::NamesStartingWith(std::u16string_view prefix,
                                                            size_t limit) const {
  std::vector<std::u16string> names;
  if (!IsSingleName(prefix)) return names;
  HANDLE opened = nullptr;
  if (!Succeeded(OpenRelative(AsHandle(native_), u"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                              FILE_DIRECTORY_FILE, &opened))) {
    return names;
  }
  const OwnedHandle listing(opened);
  const std::u16string wildcard = std::u16string(prefix) + u"*";
  UNICODE_STRING pattern = NativeText(wildcard);
  alignas(FILE_ID_BOTH_DIR_INFO) unsigned char buffer[16384];
  for (bool first = true; names.size() < limit; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = Native().query_directory(
        listing.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
        FileIdBothDirectoryInformation, FALSE, first ? &pattern : nullptr, first ? TRUE : FALSE);
    if (!Succeeded(status) || io.Information == 0) break;
    for (size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
      const std::u16string name(reinterpret_cast<const char16_t*>(entry->FileName),
                                entry->FileNameLength / sizeof(wchar_t));
      // The pattern matches without regard to letter case; the prefix is exact.
      if (name.starts_with(prefix) && names.size() < limit) names.push_back(name);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
  return names;
}

}  // namespace os
