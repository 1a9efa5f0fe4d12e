#pragma once

#include <cstdint>

// Without a window system, time for TTimer passes only when a test says so: AdvanceTimers moves
// the clock forward and fires every timer that falls due on the way, in the order they fall due,
// on the calling thread (the test's window thread). Window thread only.
void AdvanceTimers(uint32_t milliseconds);
// Milliseconds the clock has been advanced in all, since the process started.
uint64_t ManualClockNow();
