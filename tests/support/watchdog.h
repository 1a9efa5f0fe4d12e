#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "support/signal.h"

// Ends the test program when the current test has not finished within the limit: a deadlock in
// the code under test then fails the run, naming the test, instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30))
      : test_(CurrentTestName()), guard_([this, limit] {
          if (finished_.Await(limit)) return;
          std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", test_.c_str(),
                       static_cast<long long>(limit.count()));
          std::fflush(stderr);
          std::_Exit(3);
        }) {}

  ~Watchdog() {
    finished_.Set();
    guard_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static std::string CurrentTestName() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
  }

  std::string test_;
  Signal finished_;
  std::thread guard_;
};
