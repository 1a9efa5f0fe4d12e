#pragma once

// The boxes of the failures that the engine's parts return as values, and the exit codes that
// follow some of them. The parts show nothing; whoever called them (the worker, a checker, the
// window, a tool) shows these boxes, so that every caller shows the same one.

#include <string>
#include <string_view>

#include "core/builtin_texts.h"
#include "core/hash_file.h"
#include "core/manifest.h"
#include "core/worker_start_fault.h"
#include "toolkit/message_box.h"

// The caption of every box of a manifest that cannot be read.
inline constexpr char16_t kManifestFailureCaption[] = u"Error in XML file!";

// The box of a manifest that was not read (its description, with the error icon).
MessageBoxRequest ManifestFailureBox(const ManifestResult& result);

// The warning of a path that reached its length limit: "Too long: " and the path as shown, in
// quotation marks.
MessageBoxRequest TooLongPathBox(std::u16string_view shown);

// The bytes of a reply that a broken-stream box shows at most.
inline constexpr size_t kReplyExcerptBytes = 64;

// The text of a broken stream's box: the reply's first kReplyExcerptBytes bytes, printable ASCII
// as it is, a backslash doubled and every other byte as \xHH, then "..." when more followed. A
// reply is mostly compressed bytes: shown raw they would say nothing and could be any length.
std::u16string ReplyExcerpt(std::string_view reply);

// The box of a file that could not be opened for its digest: the path as text, the system's
// error code as caption, no icon. A file another program holds is named again in the sentence
// of that cause (causes: the window's sentences; empty, the English), which tells the player to
// close the game.
MessageBoxRequest UnreadableFileBox(const HashResult& result, const CauseTexts& causes);

// The box of a launcher without its settings resource, which then ends with the error
// "No resource!".
MessageBoxRequest NoSettingsBox();
inline constexpr char16_t kNoSettingsError[] = u"No resource!";

// The box of a worker that cannot run, and the exit code the process then ends with.
MessageBoxRequest WorkerStartBox(WorkerStartFault fault);
int WorkerStartExitCode(WorkerStartFault fault);
