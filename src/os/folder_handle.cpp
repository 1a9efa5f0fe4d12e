/*
 * Keeps each native handle owned by one object across moves, and walks a relative path downwards,
 * opening each folder through the one before it.
 */
#include "os/folder_handle.h"

#include <utility>

namespace os {

FolderHandle::~FolderHandle() { CloseQuietly(); }

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : native_(std::exchange(other.native_, -1)), knownName_(std::move(other.knownName_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    native_ = std::exchange(other.native_, -1);
    knownName_ = std::move(other.knownName_);
  }
  return *this;
}

FolderHandle OpenBeneath(const std::u16string& root, std::u16string_view relative) {
  FolderHandle folder(root);
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = relative.size();
    if (end > start) {
      // The child is opened through the old `folder` before the assignment closes that one. For
      // "a/b" the second step opens "b", while an error names root + "a/b".
      folder = folder.OpenChild(relative.substr(start, end - start),
                                root + std::u16string(relative.substr(0, end)));
    }
    start = end + 1;
  }
  return folder;
}

}  // namespace os
