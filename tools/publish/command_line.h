#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace publish {

// The publish command: parses the arguments (UTF-8, program name left out), publishes, and
// reports on `out` (one line on success: the files listed, the streams written and kept, the
// list's number) and `err` (usage, failures, notes, and a warning for each --critical or --once
// pattern that matched no client file, which does not stop the publish). Returns the exit code: 0,
// or kExitUsage for a wrong command line, or kExitFailure when publishing failed.
int RunPublish(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace publish
