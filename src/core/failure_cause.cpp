#include "core/failure_cause.h"

#include <algorithm>
#include <optional>

#include "core/progress_text.h"
#include "os/unicode.h"

namespace {

constexpr uint64_t kBytesPerMegabyte = 1'000'000;

// What takes the place of the sentence's "%s"; none for a sentence without one.
std::optional<std::u16string> CauseArgument(const FailureCause& cause) {
  switch (cause.kind) {
    case FailureCause::Kind::HttpStatus:
      return os::DecimalText(int64_t{cause.httpStatus});
    case FailureCause::Kind::DiskFull:
      // Rounded up: freeing the amount shown must be enough.
      return os::DecimalText(
          std::max<uint64_t>(1, (cause.bytes + kBytesPerMegabyte - 1) / kBytesPerMegabyte));
    case FailureCause::Kind::FileInUse:
      return cause.file;
    case FailureCause::Kind::None:
    case FailureCause::Kind::Unreachable:
    case FailureCause::Kind::RefusedList:
      break;
  }
  return std::nullopt;
}

}  // namespace

FailureCause TransferCause(TransferResult result, long http_status, bool reached_server) {
  constexpr long kFirstErrorStatus = 400;
  if (http_status >= kFirstErrorStatus) return FailureCause::HttpError(http_status);
  if (result == TransferResult::Failed && http_status == 0 && !reached_server) {
    return FailureCause::ServerUnreachable();
  }
  return {};
}

FailureCause TransferCause(TransferResult result, const TransferHandle& handle) {
  return TransferCause(result, handle.ResponseStatus(), handle.ReachedServer());
}

std::u16string CauseSentence(const FailureCause& cause, const CauseTexts& texts) {
  if (cause.kind == FailureCause::Kind::None) return {};
  const size_t index = static_cast<size_t>(cause.kind) - 1;
  const std::u16string text = texts[index].empty() ? kBuiltinCauseTexts[index] : texts[index];
  // A translation without the placeholder still shows what it stands for, after its words.
  const std::optional<std::u16string> argument = CauseArgument(cause);
  return argument ? StatusWithArgument(text, *argument) : text;
}

std::u16string WithCause(std::u16string text, const FailureCause& cause, const CauseTexts& texts) {
  const std::u16string sentence = CauseSentence(cause, texts);
  if (sentence.empty()) return text;
  return text + u"\n\n" + sentence;
}
