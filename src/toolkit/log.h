#pragma once

#include <functional>
#include <string_view>

// One line for the support log, from any thread. Without a sink (tests, tools) lines go
// nowhere; the launcher installs one that writes launcher.log.
using LogSink = std::function<void(std::u16string_view line)>;

void SetLogSink(LogSink sink);
void LogLine(std::u16string_view line);
