#include "core/failure_boxes.h"

#include "core/failure_cause.h"

MessageBoxRequest ManifestFailureBox(const ManifestResult& result) {
  return {result.description, kManifestFailureCaption, MessageIcon::Error, MessageButtons::Ok};
}

MessageBoxRequest TooLongPathBox(std::u16string_view shown) {
  return {u"Too long: \"" + std::u16string(shown) + u"\"", u"Warning", MessageIcon::Warning,
          MessageButtons::Ok};
}

std::u16string ReplyExcerpt(std::string_view reply) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::u16string text;
  for (const char c : reply.substr(0, kReplyExcerptBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      text += u"\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char16_t>(byte);
    } else {
      text += {u'\\', u'x', static_cast<char16_t>(kDigits[byte >> 4]),
               static_cast<char16_t>(kDigits[byte & 0xF])};
    }
  }
  if (reply.size() > kReplyExcerptBytes) text += u"...";
  return text;
}

MessageBoxRequest UnreadableFileBox(const HashResult& result, const CauseTexts& causes) {
  const FailureCause cause = result.inUse ? FailureCause::FileInUse(result.path) : FailureCause();
  return {WithCause(result.path, cause, causes), result.errorCode, MessageIcon::None,
          MessageButtons::Ok};
}

MessageBoxRequest NoSettingsBox() {
  return {u"No settings. Please use Forgebox.exe", u"Error", MessageIcon::Error,
          MessageButtons::Ok};
}

MessageBoxRequest WorkerStartBox(WorkerStartFault fault) {
  switch (fault) {
    case WorkerStartFault::TransfersUnavailable:
      return {u"Assertion failed: curl_global_init(CURL_GLOBAL_DEFAULT) == 0", u"Assertion failed",
              MessageIcon::Error, MessageButtons::Ok};
    case WorkerStartFault::AddressWithoutSlash:
      break;
  }
  return {u"Address is not ending with \"/\"! (Did you use Forgebox?)", u"Error",
          MessageIcon::Error, MessageButtons::Ok};
}

int WorkerStartExitCode(WorkerStartFault fault) {
  // 3 is the exit code of an aborted program on Windows, as a failed assertion ends one.
  return fault == WorkerStartFault::TransfersUnavailable ? 3 : 1;
}
