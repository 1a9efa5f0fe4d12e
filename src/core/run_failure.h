#pragma once

#include <string>
#include <utility>

#include "core/builtin_texts.h"
#include "core/failure_cause.h"
#include "toolkit/message_box.h"

// Why a run failed, as a value: the kind of failure and what it names, and its cause as far as
// it is known. A run reports one, and FailureBox turns it into the one box the player sees.
struct RunFailure {
  enum class Kind {
    Transfer,    // `what` could not be downloaded (a failed transfer, a refused path)
    ServerText,  // the server answered `what` where a stream had to begin
    OwnBox,      // a step's own words: `box` (a full disk, a file in use, a refused list, ...)
  };

  Kind kind = Kind::Transfer;
  std::u16string what;
  MessageBoxRequest box;
  FailureCause cause;

  static RunFailure TransferOf(std::u16string what, FailureCause cause = {}) {
    return {Kind::Transfer, std::move(what), {}, std::move(cause)};
  }
  static RunFailure ServerTextOf(std::u16string text, FailureCause cause = {}) {
    return {Kind::ServerText, std::move(text), {}, std::move(cause)};
  }
  static RunFailure OwnBoxOf(MessageBoxRequest box, FailureCause cause = {}) {
    return {Kind::OwnBox, {}, std::move(box), std::move(cause)};
  }
};

// The box of a failure. A transfer's names what could not be downloaded; the server's text is
// shown with `case_note` (the language table's note that paths are case-sensitive) below it,
// "Missing ITEM" as the path alone; a step's own box as it is. Each ends with the sentence of
// its cause in the window's language (`causes`), when it has one.
MessageBoxRequest FailureBox(const RunFailure& failure, const std::u16string& case_note,
                             const CauseTexts& causes);
