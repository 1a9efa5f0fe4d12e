#include "core/run_failure.h"

namespace {

constexpr char16_t kTransferCaption[] = u"Unable to download...";

// The box as it reads without its cause.
MessageBoxRequest BoxOfKind(const RunFailure& failure, const std::u16string& case_note) {
  switch (failure.kind) {
    case RunFailure::Kind::Transfer:
      return {failure.what, kTransferCaption, MessageIcon::Error, MessageButtons::Ok};
    case RunFailure::Kind::ServerText: {
      std::u16string reply = failure.what;
      // "Missing sub\b.dll.bz2" names the request item; the player is shown the path alone.
      if (reply.starts_with(u"Missing")) {
        reply = reply.size() >= 12 ? reply.substr(8, reply.size() - 12) : std::u16string();
      }
      return {reply + u"\n" + case_note, kTransferCaption, MessageIcon::Error, MessageButtons::Ok};
    }
    case RunFailure::Kind::OwnBox:
      break;
  }
  return failure.box;
}

}  // namespace

MessageBoxRequest FailureBox(const RunFailure& failure, const std::u16string& case_note,
                             const CauseTexts& causes) {
  MessageBoxRequest box = BoxOfKind(failure, case_note);
  box.text = WithCause(std::move(box.text), failure.cause, causes);
  return box;
}
