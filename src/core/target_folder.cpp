#include "core/target_folder.h"

#include "core/staged_files.h"
#include "os/file.h"
#include "os/unicode.h"

std::shared_ptr<const os::FolderHandle> TargetFolder::Of(std::u16string_view target) {
  const std::u16string_view folder = FolderPart(target);
  if (!folder_ || folder != path_) {
    folder_.reset();
    folder_ = std::make_shared<const os::FolderHandle>(os::OpenBeneath(u"", folder));
    path_ = folder;
  }
  return folder_;
}

MessageBoxRequest TargetOpenFailureBox(const os::SystemError& error, bool first_target,
                                       const std::u16string& path,
                                       const std::u16string& file_in_use_text) {
  if (error.Code() == os::kLinkRefused) {
    return {error.Object(), error.CodeText(), MessageIcon::None, MessageButtons::Ok};
  }
  if (!os::IsFileInUse(error.Code())) {
    return {path + u"\n\n" + os::SystemErrorText(error.Code()), error.CodeText(), MessageIcon::None,
            MessageButtons::Ok};
  }
  if (first_target) {
    return {file_in_use_text, error.CodeText(), MessageIcon::Error, MessageButtons::Ok};
  }
  return {path, error.CodeText(), MessageIcon::None, MessageButtons::Ok};
}

FailureCause TargetOpenFailureCause(const os::SystemError& error, const std::u16string& path) {
  if (!os::IsFileInUse(error.Code())) return {};
  return FailureCause::FileInUse(path);
}

MessageBoxRequest WriteFailureBox(const os::SystemError& error, size_t length,
                                  const BoxTexts& disk_full) {
  if (os::IsDiskFull(error.Code())) {
    const BoxTexts box = InLanguage(disk_full, kDiskFullBox);
    return {box.text, box.caption, MessageIcon::Error, MessageButtons::Ok};
  }
  return {u"n = 0, sizeof(buffer) - strm.avail_out = " + os::DecimalText(uint64_t{length}),
          error.CodeText(), MessageIcon::Error, MessageButtons::Ok};
}

FailureCause WriteFailureCause(const os::SystemError& error, size_t length) {
  if (!os::IsDiskFull(error.Code())) return {};
  return FailureCause::DiskFull(length);
}
