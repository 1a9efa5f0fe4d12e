// The accepted list's file, the staging record and the record of a large file's kept bytes lie
// in the game folder, where anybody who can write there may plant bytes of their own. Each
// parser reads them or refuses them; what it
// reads makes the same text again, so that nothing planted is taken for more than it says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/accepted_list.h"
#include "core/kept_stream.h"
#include "core/staged_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);  // exact size for ASan
  if (const std::optional<AcceptedList> accepted = ParseAcceptedList(input)) {
    if (ParseAcceptedList(AcceptedListText(*accepted)) != accepted) std::abort();
  }
  if (const std::optional<StagingRecordContent> record = ParseStagingRecord(input)) {
    const std::optional<StagingRecordContent> again =
        ParseStagingRecord(StagingRecordText(record->token, record->folders));
    if (!again || again->token != record->token || again->folders != record->folders) std::abort();
  }
  if (const std::optional<KeptStreamRecord> kept = ParseKeptStreamRecord(input)) {
    const std::optional<KeptStreamRecord> again =
        ParseKeptStreamRecord(KeptStreamRecordText(*kept));
    if (!again || !again->SameStream(*kept) || again->validator != kept->validator) std::abort();
  }
  if (const std::optional<uint64_t> number = ParseListNumber(input)) {
    if (std::to_string(*number).size() > input.size()) std::abort();
  }
  return 0;
}
