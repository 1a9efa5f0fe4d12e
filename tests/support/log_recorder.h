#pragma once

#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "os/unicode.h"
#include "toolkit/log.h"

// Every line written to the support log while it lives, from any thread.
class LogRecorder {
 public:
  LogRecorder() {
    SetLogSink([this](std::u16string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogRecorder() { SetLogSink(nullptr); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  std::vector<std::u16string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The summary lines of the runs so far, each with its time taken as "T s" (the one part a
  // test cannot know), in UTF-8 for readable failures.
  std::vector<std::string> Summaries() const {
    static const std::regex kTime(", [0-9]+\\.[0-9] s, ");
    std::vector<std::string> summaries;
    for (const std::u16string& line : Lines()) {
      if (!line.starts_with(u"Summary: ")) continue;
      summaries.push_back(std::regex_replace(os::Utf16ToUtf8(line), kTime, ", T s, "));
    }
    return summaries;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::u16string> lines_;
};
