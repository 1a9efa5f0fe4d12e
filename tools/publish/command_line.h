#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace publish {

// The publish command: parses the arguments (UTF-8, program name left out), publishes, and
// reports on `out` (success) and `err` (usage and failures). Returns the exit code: 0, or
// kExitUsage for a wrong command line, or kExitFailure when publishing failed.
int RunPublish(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace publish
