#pragma once

#include <string>
#include <utility>

#include "toolkit/message_box.h"

// Why a run failed, as a value: the kind of failure and what it names. A run reports one, and
// FailureBox turns it into the one box the player sees.
struct RunFailure {
  enum class Kind {
    Transfer,    // `what` could not be downloaded (a failed transfer, a refused path)
    ServerText,  // the server answered `what` where a stream had to begin
    OwnBox,      // a step's own words: `box` (a full disk, a file in use, a refused list, ...)
  };

  Kind kind = Kind::Transfer;
  std::u16string what;
  MessageBoxRequest box;

  static RunFailure TransferOf(std::u16string what) {
    return {Kind::Transfer, std::move(what), {}};
  }
  static RunFailure ServerTextOf(std::u16string text) {
    return {Kind::ServerText, std::move(text), {}};
  }
  static RunFailure OwnBoxOf(MessageBoxRequest box) { return {Kind::OwnBox, {}, std::move(box)}; }
};

// The box of a failure. A transfer's names what could not be downloaded; the server's text is
// shown with `case_note` (the language table's note that paths are case-sensitive) below it,
// "Missing ITEM" as the path alone; a step's own box as it is.
MessageBoxRequest FailureBox(const RunFailure& failure, const std::u16string& case_note);
