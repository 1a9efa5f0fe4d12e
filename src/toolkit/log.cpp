#include "toolkit/log.h"

#include <mutex>

namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

void LogLine(std::u16string_view line) {
  std::lock_guard lock(SinkMutex());
  if (Sink()) Sink()(line);
}
