#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/file_entry.h"
#include "core/step_result.h"

class RunContext;

// Replaces the running launcher when its digest differs from the manifest's self entry:
// HandedOver once update.bat is started for the swap (the run's end then ends the application),
// Ended after a reported failure, Next when it is current.
// A launcher that cannot read its own file takes itself as out of date, except when the download
// target already holds the entry's digest: that version was fetched before and its swap did not
// take, and fetching and restarting again would repeat on every start.
StepResult SelfUpdate(RunContext& run, File self);

// Whether the self path may stand in batch commands: confined to the game folder (as every
// manifest path) and free of the characters cmd expands or ends a quoted name at: double quote,
// percent sign, exclamation mark and control characters.
bool IsSafeSelfPath(std::u16string_view path);

// The text of update.bat in UTF-8: it waits for this process to end, puts the new file in place
// (the ren line only when a ".new" file waits) and starts it, then deletes itself. Every line
// ends with CR LF.
std::string UpdateScriptText(uint32_t process_id, const std::u16string& own_name,
                             const std::u16string& self_path, bool rename_new);
