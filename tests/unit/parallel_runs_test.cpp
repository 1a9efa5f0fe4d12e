#include "core/parallel_runs.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Marks each index ForEachRun hands out; a run handed out twice, or an index no run covers,
// shows as a count other than one.
std::vector<uint8_t> Marked(size_t count) {
  std::vector<uint8_t> marks(count, 0);
  ForEachRun(count, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) ++marks[i];
  });
  return marks;
}

bool EachOnce(const std::vector<uint8_t>& marks) {
  for (uint8_t mark : marks) {
    if (mark != 1) return false;
  }
  return true;
}

TEST(ForEachRun, HandsOutEveryIndexOnce) {
  for (const size_t count :
       {size_t{0}, size_t{1}, RunCount() - 1, RunCount() + 1, size_t{10'007}}) {
    EXPECT_TRUE(EachOnce(Marked(count))) << count;
  }
}

// While the kept threads serve one caller, the others (other threads, and work that runs runs
// of its own) are served by threads they start: each still gets every index once.
TEST(ForEachRun, ServesSeveralCallersAtOnceAndCallsFromWithinWork) {
  std::vector<std::thread> callers;
  std::vector<char> all_once(4, 0);
  for (size_t caller = 0; caller < all_once.size(); ++caller) {
    callers.emplace_back([&all_once, caller] {
      bool once = true;
      for (int round = 0; round < 20; ++round) once = once && EachOnce(Marked(5'000));
      all_once[caller] = once ? 1 : 0;
    });
  }
  std::vector<uint8_t> inner_once(RunCount(), 0);
  ForEachRun(RunCount(), [&](size_t run, size_t begin, size_t end) {
    if (begin < end) inner_once[run] = EachOnce(Marked(1'000)) ? 1 : 0;
  });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(all_once, std::vector<char>(all_once.size(), 1));
  EXPECT_EQ(inner_once, std::vector<uint8_t>(RunCount(), 1));
}

}  // namespace
