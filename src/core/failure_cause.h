#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/builtin_texts.h"
#include "core/transfer.h"

// What caused a failure, as far as the launcher can tell, with what the player's next step needs
// (the server's status, the room to free, the file to let go of). The box of the failure keeps
// its own words and ends with the cause's sentence (CauseSentence).
struct FailureCause {
  // In the order of the sentences (kBuiltinCauseTexts), after None.
  enum class Kind {
    None,         // nothing more is known: the box has no sentence
    Unreachable,  // no reply came from the server
    HttpStatus,   // the server answered with `httpStatus`
    DiskFull,     // the disk needs `bytes` more
    FileInUse,    // another program holds `file`
    RefusedList,  // the update list is one the launcher will not use
  };

  Kind kind = Kind::None;
  long httpStatus = 0;
  uint64_t bytes = 0;
  std::u16string file;

  static FailureCause ServerUnreachable() { return {Kind::Unreachable, 0, 0, {}}; }
  static FailureCause HttpError(long status) { return {Kind::HttpStatus, status, 0, {}}; }
  static FailureCause DiskFull(uint64_t bytes) { return {Kind::DiskFull, 0, bytes, {}}; }
  static FailureCause FileInUse(std::u16string file) {
    return {Kind::FileInUse, 0, 0, std::move(file)};
  }
  static FailureCause RefusedList() { return {Kind::RefusedList, 0, 0, {}}; }

  friend bool operator==(const FailureCause&, const FailureCause&) = default;
};

static_assert(static_cast<size_t>(FailureCause::Kind::RefusedList) == kBuiltinCauseTexts.size(),
              "one sentence for each kind of cause but None");

// The cause of a transfer that failed, from how it ended, the HTTP status of its reply (0: none
// came) and whether a connection was made: an error status is the server's answer, whatever the
// transfer made of it; a failure without a connection means the server was not reached. A
// reply cut short, or a connection refused by TLS, says nothing more than the box does.
FailureCause TransferCause(TransferResult result, long http_status, bool reached_server);
// The same of the last request on the handle.
FailureCause TransferCause(TransferResult result, const TransferHandle& handle);

// The cause's sentence in the window's language (texts; an empty one: the built-in English),
// its "%s" replaced by the cause's status, megabytes (rounded up, at least 1) or file; empty
// for a cause of kind None.
std::u16string CauseSentence(const FailureCause& cause, const CauseTexts& texts);

// A box's text followed, after a blank line, by the cause's sentence; the text alone when the
// cause has none.
std::u16string WithCause(std::u16string text, const FailureCause& cause, const CauseTexts& texts);
