// Removes one RCDATA resource from a Windows executable:
//   drop_resource.exe FILE NAME
// The end-to-end tests use it to make a launcher that lacks one of its fonts. Wine 8 leaves a
// resource in place when UpdateResourceW is asked to delete it, so the tool reads every other
// resource, rewrites the resource section without any (BeginUpdateResourceW with
// bDeleteExisting) and adds them back.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A resource type or name: a number or a text, as the resource functions pass them.
struct Id {
  uintptr_t number = 0;
  std::wstring text;

  static Id Of(LPCWSTR id) {
    if (IS_INTRESOURCE(id)) return {reinterpret_cast<uintptr_t>(id), {}};
    return {0, id};
  }
  LPCWSTR Pointer() const { return text.empty() ? MAKEINTRESOURCEW(number) : text.c_str(); }
};

struct Resource {
  Id type;
  Id name;
  WORD language;
  std::vector<char> data;
};

struct Reading {
  std::vector<Resource> kept;
  std::wstring dropped;
  int droppedCount = 0;
};

bool IsDropped(const Reading& reading, LPCWSTR type, LPCWSTR name) {
  return IS_INTRESOURCE(type) && reinterpret_cast<uintptr_t>(type) == 10 && !IS_INTRESOURCE(name) &&
         _wcsicmp(name, reading.dropped.c_str()) == 0;
}

BOOL CALLBACK ReadLanguage(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                           LONG_PTR reading_address) {
  auto& reading = *reinterpret_cast<Reading*>(reading_address);
  if (IsDropped(reading, type, name)) {
    ++reading.droppedCount;
    return TRUE;
  }
  HRSRC found = FindResourceExW(module, type, name, language);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return FALSE;
  reading.kept.push_back({Id::Of(type), Id::Of(name), language,
                          std::vector<char>(bytes, bytes + SizeofResource(module, found))});
  return TRUE;
}

BOOL CALLBACK ReadName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR reading) {
  return EnumResourceLanguagesW(module, type, name, ReadLanguage, reading);
}

BOOL CALLBACK ReadType(HMODULE module, LPWSTR type, LONG_PTR reading) {
  return EnumResourceNamesW(module, type, ReadName, reading);
}

bool Rewrite(const wchar_t* file, const std::vector<Resource>& kept) {
  HANDLE update = BeginUpdateResourceW(file, TRUE);
  if (!update) return false;
  for (const Resource& resource : kept) {
    if (!UpdateResourceW(update, resource.type.Pointer(), resource.name.Pointer(),
                         resource.language, const_cast<char*>(resource.data.data()),
                         static_cast<DWORD>(resource.data.size()))) {
      EndUpdateResourceW(update, TRUE);
      return false;
    }
  }
  return EndUpdateResourceW(update, FALSE) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drop_resource FILE NAME\n");
    return 2;
  }
  Reading reading;
  reading.dropped = argv[2];
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::fprintf(stderr, "drop_resource: cannot load %ls: %lu\n", argv[1], GetLastError());
    return 1;
  }
  const bool read = EnumResourceTypesW(module, ReadType, reinterpret_cast<LONG_PTR>(&reading));
  FreeLibrary(module);
  if (!read) {
    std::fprintf(stderr, "drop_resource: cannot read the resources: %lu\n", GetLastError());
    return 1;
  }
  if (reading.droppedCount == 0) {
    std::fprintf(stderr, "drop_resource: no RCDATA %ls in %ls\n", argv[2], argv[1]);
    return 1;
  }
  if (!Rewrite(argv[1], reading.kept)) {
    std::fprintf(stderr, "drop_resource: cannot rewrite the resources: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
