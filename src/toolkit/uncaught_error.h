#pragma once

#include <exception>
#include <optional>

// What the toolkit does with an exception that reached the top of a thread or of a call run by
// the window thread, where no caller is left to handle it:
// - an Exception: its Message() in the standard error box (CurrentDialogs().ShowError);
// - another std::exception: its what() text in the same box;
// - ProcessExit, thrown by a test's Dialogs in place of ending the process: nothing is shown,
//   the exit code is returned so that the caller can record it;
// - anything else: a generic message in the same box.
// Returns the exit code for ProcessExit, nothing otherwise. Never throws.
std::optional<int> HandleUncaughtError(std::exception_ptr error) noexcept;
