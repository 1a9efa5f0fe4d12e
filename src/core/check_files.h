#pragma once

#include <cstdint>
#include <vector>

#include "core/builtin_texts.h"
#include "core/file_entry.h"
#include "core/run_view.h"

class RunContext;

// Removes from the work list every entry whose local file is up to date and closes what remains
// with the end marker; the run's totalBytes becomes the sum of the sizes left. Shows its
// progress on the run's overall bar. Runs on the worker's thread. False when the run was
// asked to stop, before or during the check: the list is then left unchecked and unclosed,
// and nothing of it may be delivered.
bool CheckFiles(RunContext& run, std::vector<File>& work_list, bool quick_check,
                Timestamp stored_timestamp);

// The parts of CheckFiles that need no worker.

// Logical processors as the system reported them when the program started, at least 1: one
// checker thread runs on each.
unsigned CheckerCount();

// Moves the critical entries to the front, as MoveToFront moves them: checkers take entries from
// the front, so critical files are checked first.
void MoveCriticalFirst(std::vector<File>& work_list);

// Runs `checkers` TCheckerThreads (at least one) over the list and waits for them, then keeps
// only the entries still to deliver, in their order, closed by an end marker when any is left.
// Returns the sum of their sizes. The checkers show their progress through the view on the
// window thread, which must go on running handed-over calls meanwhile; the box of a file that
// cannot be read ends with the sentence of its cause from `causes` (empty: the English).
uint64_t CheckEntries(std::vector<File>& work_list, bool quick_check, Timestamp stored_timestamp,
                      RunView* view, unsigned checkers, const CauseTexts& causes = {});
