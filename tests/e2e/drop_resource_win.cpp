// Removes one RCDATA resource, in every language it has, from a Windows executable:
//   drop_resource.exe FILE NAME
// The end-to-end tests use it to make a launcher that lacks one of its fonts.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
  return TRUE;
}

std::vector<WORD> Languages(const wchar_t* file, const wchar_t* name) {
  std::vector<WORD> found;
  HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return found;
  EnumResourceLanguagesW(module, MAKEINTRESOURCEW(10), name, CollectLanguage,
                         reinterpret_cast<LONG_PTR>(&found));
  FreeLibrary(module);
  return found;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drop_resource FILE NAME\n");
    return 2;
  }
  const std::vector<WORD> languages = Languages(argv[1], argv[2]);
  if (languages.empty()) {
    std::fprintf(stderr, "drop_resource: no RCDATA %ls in %ls\n", argv[2], argv[1]);
    return 1;
  }
  HANDLE update = BeginUpdateResourceW(argv[1], FALSE);
  if (!update) {
    std::fprintf(stderr, "drop_resource: BeginUpdateResource failed: %lu\n", GetLastError());
    return 1;
  }
  for (WORD language : languages) {
    if (!UpdateResourceW(update, MAKEINTRESOURCEW(10), argv[2], language, nullptr, 0)) {
      std::fprintf(stderr, "drop_resource: UpdateResource failed: %lu\n", GetLastError());
      EndUpdateResourceW(update, TRUE);
      return 1;
    }
  }
  if (!EndUpdateResourceW(update, FALSE)) {
    std::fprintf(stderr, "drop_resource: EndUpdateResource failed: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
