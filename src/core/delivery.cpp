#include "core/delivery.h"

#include <curl/curl.h>
// After curl: on Windows it brings <windows.h>, which must follow <winsock2.h>.
#include <algorithm>
#include <bzlib.h>
#include <cstdint>
#include <set>
#include <span>
#include <stdexcept>

#include "core/builtin_texts.h"
#include "core/launcher_folder.h"
#include "core/parallel_delivery.h"
#include "core/path_rules.h"
#include "core/path_text.h"
#include "core/progress_text.h"
#include "core/run_context.h"
#include "core/status_key.h"
#include "core/target_folder.h"
#include "core/transfer.h"
#include "core/work_list.h"
#include "os/codepage.h"
#include "os/folder_handle.h"
#include "os/module_folder.h"
#include "os/system_error.h"
#include "os/unicode.h"
#include "toolkit/dialogs.h"

namespace {

constexpr size_t kOutputBuffer = 65'536;

std::u16string ChunkText(const char* data, size_t length) {
  return os::FromNarrow(std::string_view(data, length));
}

// Makes the folder unless it is there; a link standing there is refused, never followed: someone
// may have planted it to make the launcher write elsewhere. Its parent is reached from `root`
// without following a link either. Throws SystemError naming the path.
void EnsureFolder(const std::u16string& root, const std::u16string& path) {
  const os::FolderHandle parent = os::OpenBeneath(root, FolderPart(path));
  const std::u16string_view name = NamePart(path);
  switch (parent.KindOf(name)) {
    case os::PathKind::Folder:
      return;
    case os::PathKind::Link:
      throw os::SystemError(root + path, os::kLinkRefused);
    default:
      parent.CreateChild(name, root + path);  // fails, and says so, where a file stands
  }
}

}  // namespace

std::string RequestListItem(std::u16string_view path) { return PathToUtf8(path) + ".bz2"; }

std::string CompressList(std::string_view list) {
  std::string compressed(static_cast<size_t>(static_cast<double>(list.size()) * 1.01 + 1) + 600,
                         '\0');
  auto length = static_cast<unsigned>(compressed.size());
  const int result =
      BZ2_bzBuffToBuffCompress(compressed.data(), &length, const_cast<char*>(list.data()),
                               static_cast<unsigned>(list.size()), 9, 0, 0);
  if (result != BZ_OK) return {};
  compressed.resize(length);
  return compressed;
}

std::optional<MessageBoxRequest> CreateFolders(const std::vector<File>& work_list) {
  std::set<std::u16string> prefixes;  // ordinal order: parents before their subfolders
  for (const File& entry : work_list) {
    for (size_t at = entry.path.find(u'\\'); at != std::u16string::npos;
         at = entry.path.find(u'\\', at + 1)) {
      prefixes.insert(entry.path.substr(0, at));
    }
  }
  for (const std::u16string& prefix : prefixes) {
    try {
      EnsureFolder(u"", prefix);
    } catch (const os::SystemError& error) {
      return MessageBoxRequest{prefix, error.CodeText(), MessageIcon::None, MessageButtons::Ok};
    }
  }
  return std::nullopt;
}

DeliveryRun::DeliveryRun(RunContext& run)
    : w_(run), s_(run.Delivery()), ownName_(os::ModuleFileName()) {
  s_.failure.reset();
}

// The staging file goes before the record that lists it.
DeliveryRun::~DeliveryRun() {
  s_.DiscardOutput();
  s_.workList = nullptr;
}

const File* FirstRefusedEntry(const EntrySet& entries, const File& self) {
  const auto refused = [](const File& entry) {
    return !IsConfinedPath(entry.path) || IsReservedPath(entry.path);
  };
  if (!self.path.empty() && IsReservedPath(self.path)) return &self;
  for (const File& entry : entries) {
    if (refused(entry)) return &entry;
  }
  return nullptr;
}

bool DeliveryRun::DeliverAll(std::vector<File>& work_list) {
  // Only a list the check closed is delivered: without its end marker the walk below would take
  // its last entry for the end and report a delivery that did not happen.
  if (!work_list.empty() && !IsClosedWorkList(work_list)) {
    throw std::logic_error("DeliverAll: the work list was not checked to its end");
  }
  if ((s_.failure = CreateFolders(work_list))) {
    w_.ReportFailure({}, {});
    return false;
  }
  if (work_list.empty()) {
    w_.SetStatus(StatusKey::AllUpToDate);
    w_.Display();
    return true;
  }
  EnsureGameFolder();
  record_.emplace(work_list);
  w_.ShowTaskbarState(TaskbarProgress::State::Normal);
  s_.workList = &work_list;
  s_.currentEntry = 0;
  s_.receivedBytes = 0;
  s_.mismatchedStreams = 0;
  w_.Pending().SetTotalPosition(0);
  w_.Pending().SetTotalMax(static_cast<int64_t>(s_.totalBytes));
  w_.Display();
  s_.sampleStart = w_.ReadCounter();
  if (w_.Settings().connections > 1) return ParallelDelivery(w_, work_list, ownName_).DeliverAll();
  while (s_.Current().size > LargeFileThreshold) {
    if (!FetchSingle()) return false;
  }
  return RunBatches();
}

bool DeliveryRun::DeliverSelf(const File& self) {
  std::vector<File> list = {self};
  CloseWorkList(list);
  if ((s_.failure = CreateFolders(list))) return false;
  s_.workList = &list;
  s_.currentEntry = 0;
  s_.receivedBytes = 0;  // the first chunk opens the target
  s_.lastDigest = Digest{};
  s_.mismatchedStreams = 0;
  // A manifest without a size gives -1: nothing known to receive rather than 2^64 bytes.
  s_.totalBytes = self.size > 0 ? static_cast<uint64_t>(self.size) : 0;
  const std::string address = SingleFileAddress(w_.Settings().address, self.path);
  s_.sampleStart = w_.ReadCounter();
  record_.emplace(list);
  const CURLcode result =
      w_.Transfer(w_.Handle().get(), address, &OnDeliveryData, this, {.failOnHttpError = true});
  s_.DiscardOutput();  // a stream a broken transfer left open is not installed
  const bool stream_ended = s_.currentEntry == EndMarkerIndex(list);
  s_.workList = nullptr;
  return result == CURLE_OK && stream_ended && s_.lastDigest == self.hash &&
         s_.mismatchedStreams == 0;
}

void DeliveryRun::EnsureGameFolder() {
  const std::u16string& game = w_.Settings().gamePath;
  const size_t separator = game.find_last_of(u"\\:");
  if (separator == std::u16string::npos) return;
  const std::u16string launcher = LauncherFolder();
  const std::u16string folder = game.substr(0, separator);
  // Create every missing folder from the outermost in; the launcher's own folder exists. A link
  // is not followed: data.dat is then not written into it (the worker checks again).
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != u'\\' && folder[at] != u'/') continue;
    const std::u16string prefix = folder.substr(0, at);
    try {
      EnsureFolder(launcher, prefix);
    } catch (const os::SystemError&) {
      w_.View().Settle();
      ShowMessage(u"Nie utworzono dla run_custom", u"", MessageIcon::Error);
      return;
    }
  }
}

bool DeliveryRun::FetchSingle() {
  const size_t entry_before = s_.currentEntry;
  CurlEasy handle;
  if (!handle) {
    w_.ReportFailedTransfer(s_.Current().path);
    return false;
  }
  const std::string address = SingleFileAddress(w_.Settings().address, s_.Current().path);
  const CURLcode result =
      w_.Transfer(handle.get(), address, &OnDeliveryData, this, {.failOnHttpError = true});
  handle.Release();
  // A reply that ended before its stream did leaves the entry where it was: asking again would
  // get the same short answer for ever, so it fails like a broken transfer.
  if (result == CURLE_OK && s_.currentEntry != entry_before) return true;
  s_.DiscardOutput();
  w_.ReportFailedTransfer(s_.Current().path);
  return false;
}

bool DeliveryRun::RunBatches() {
  std::string list;
  std::u16string retried;
  size_t i = s_.currentEntry;
  size_t batch_first = i;
  uint32_t sum = 0;
  size_t items = 0;
  const std::vector<File>& files = *s_.workList;
  const size_t end_marker = EndMarkerIndex(files);
  while (i != end_marker) {
    sum += static_cast<uint32_t>(files[i].size);
    if (!list.empty()) list += '*';
    list += RequestListItem(files[i].path);
    ++items;
    const bool room =
        sum <= BatchLimit && items < BatchItemsLimit && list.size() < BatchListBytesLimit;
    if (room && i + 1 != end_marker) {
      ++i;
      continue;
    }
    s_.refusedChunk = false;
    s_.lastStreamResult = BZ_OK;  // a reply text is recognised in this batch's reply only
    const CURLcode result = SendBatch(list);
    list.clear();
    sum = 0;
    items = 0;
    // Every listed stream must have ended: a short reply leaves the current entry behind, and
    // the next batch's first stream must never be decoded into it.
    if (result == CURLE_OK && s_.currentEntry == i + 1) {
      batch_first = ++i;
      continue;
    }
    if (result != CURLE_OK && s_.lastStreamResult == BZ_DATA_ERROR_MAGIC &&
        s_.Current().path != retried) {
      retried = s_.Current().path;
      batch_first = i = s_.currentEntry;
      continue;
    }
    if (WasCutShort() && s_.currentEntry > batch_first) {
      // The reply ended inside the list, as a server that drops a slow reader's request after
      // a while does. Asked again from the entry whose stream was cut, as long as each reply
      // brings at least one whole stream; one that brings none would be asked for ever.
      if (!RestartCurrentStream()) return FailBatches();
      batch_first = i = s_.currentEntry;
      continue;
    }
    return FailBatches();
  }
  // Every stream has ended, but one that brought other bytes than the manifest names leaves the
  // client not up to date: the run ends as the other failures do, with the buttons enabled.
  w_.SetStatus(s_.mismatchedStreams == 0 ? StatusKey::DownloadComplete : StatusKey::CouldNotUpdate);
  w_.Display();
  return true;
}

// Neither refused by the decoding (a reply text where a stream had to begin, a broken stream, a
// file that cannot be written: each with its own report), nor stopped by the window (whose stop
// is what aborts a transfer from its callback): the connection ended before the list did.
bool DeliveryRun::WasCutShort() const { return !s_.refusedChunk && !w_.Stopped(); }

// The entry whose stream was cut starts again in a new staging file; the bytes of it received
// so far are received again, so they leave the count.
bool DeliveryRun::RestartCurrentStream() {
  s_.receivedBytes -= std::min(s_.receivedBytes, s_.decoder.ConsumedInStream());
  return OpenOutput(false) && StartStream();
}

bool DeliveryRun::FailBatches() {
  s_.DiscardOutput();
  ReportFailedBatch();
  return false;
}

CURLcode DeliveryRun::SendBatch(const std::string& list) {
  const std::string compressed = CompressList(list);
  if (compressed.empty()) return CURLE_OUT_OF_MEMORY;
  const std::string form = "files=" + UrlEncoded(compressed);
  const std::string address = os::ToNarrow(w_.Settings().address + u"download.php");
  return w_.Transfer(w_.Handle().get(), address, &OnDeliveryData, this, {.form = &form});
}

// A box of the delivery itself that says why it stops: the transfer's failure that follows adds
// no second box.
void DeliveryRun::RecordFailure(const std::u16string& text, const std::u16string& caption,
                                MessageIcon icon) {
  s_.failure = MessageBoxRequest{text, caption, icon, MessageButtons::Ok};
}

// The server's own words when it answered with a text where a stream had to begin; any other
// failure (a reply cut short, a broken connection) names the entry being delivered.
void DeliveryRun::ReportFailedBatch() {
  ReportBatchFailure(w_, s_.lastStreamResult, s_.lastReplyText, s_.Current().path);
}

void ReportBatchFailure(RunContext& run, int last_stream_result, const std::u16string& reply_text,
                        const std::u16string& current_path) {
  if (last_stream_result != BZ_DATA_ERROR_MAGIC) {
    run.ReportFailedTransfer(current_path);
    return;
  }
  std::u16string reply = reply_text;
  // "Missing sub\b.dll.bz2" names the request item; the player is shown the path alone.
  if (reply.starts_with(u"Missing")) {
    reply = reply.size() >= 12 ? reply.substr(8, reply.size() - 12) : std::u16string();
  }
  run.ReportFailure(reply + u"\n" + run.Text(StatusKey::PathIsCaseSensitive),
                    u"Unable to download...");
}

size_t DeliveryRun::Receive(const char* data, size_t length) {
  const size_t taken = Decode(data, length);
  if (taken != length) s_.refusedChunk = true;
  return taken;
}

size_t DeliveryRun::Decode(const char* data, size_t length) {
  if (s_.receivedBytes == 0 && !OpenFirstTarget()) return 0;
  static thread_local char output[kOutputBuffer];
  size_t offset = 0;
  while (offset < length) {
    size_t consumed = 0;
    size_t produced = 0;
    const size_t offered = std::min(length - offset, RoomInStream());
    s_.lastStreamResult =
        s_.decoder.Decode(data + offset, offered, output, sizeof output, consumed, produced);
    const size_t before = offset;
    offset += consumed;
    switch (s_.lastStreamResult) {
      case BZ_OK:
        if (!WriteDecoded(output, produced)) return 0;
        break;
      case BZ_STREAM_END:
        if (!FinishStream(output, produced)) return 0;
        break;
      case BZ_DATA_ERROR_MAGIC:
        s_.decoder.End();
        // The reply's text starts where a stream should have: earlier streams of the same
        // chunk are no part of it.
        s_.lastReplyText = ChunkText(data + before, length - before);
        s_.decoder.Start();
        s_.receivedBytes += before;
        return 0;
      default:
        s_.DiscardOutput();
        s_.decoder.End();
        RecordFailure(ChunkText(data, length),
                      u"BZ_Error: " + os::DecimalText(int64_t{s_.lastStreamResult}),
                      MessageIcon::None);
        return 0;
    }
    // A decoder that neither used input nor made output would loop for ever. So would one that
    // wants more of a stream that has taken all its entry's size: the stream is broken.
    if (consumed == 0 && produced == 0 && s_.lastStreamResult == BZ_OK) {
      s_.DiscardOutput();
      return 0;
    }
  }
  ReportProgress(length);
  return length;
}

size_t DeliveryRun::RoomInStream() const {
  const int64_t size = s_.Current().size;
  const uint64_t consumed = s_.decoder.ConsumedInStream();
  const uint64_t bound =
      size < 0 ? w_.Settings().limits.unsizedStreamBytes : static_cast<uint64_t>(size);
  return consumed >= bound ? 0
                           : static_cast<size_t>(std::min<uint64_t>(bound - consumed, SIZE_MAX));
}

bool DeliveryRun::OpenFirstTarget() {
  if (!OpenOutput(true) || !StartStream()) return false;
  const File& entry = s_.Current();
  w_.Pending().SetTransferLabelsVisible(true);
  w_.SetDownloadingStatus(entry.path);
  w_.Pending().SetFilePosition(0);
  w_.Pending().SetFileMax(entry.size);
  w_.Pending().SetSpeedText(u"");
  w_.Display();
  s_.sampleBytes = 0;
  return true;
}

bool DeliveryRun::OpenNextTarget() {
  if (!OpenOutput(false) || !StartStream()) return false;
  const File& entry = s_.Current();
  w_.SetDownloadingStatus(entry.path);
  w_.Pending().SetFilePosition(0);
  w_.Pending().SetFileMax(entry.size);
  return true;
}

// Every entry named exactly like the running launcher goes beside it: the running file cannot
// be replaced. The target is probed before any byte is written, so that a game holding it is
// reported before its download, and the previous file stays until the new one is complete.
bool DeliveryRun::OpenOutput(bool first) {
  const File& entry = s_.Current();
  const std::u16string target = SelfDownloadTarget(entry.path, ownName_);
  s_.DiscardOutput();  // one a first chunk that was not a stream left open, before its retry
  try {
    const std::shared_ptr<const os::FolderHandle> folder = folder_.Of(target);
    const std::u16string name(NamePart(target));
    folder->ProbeReplaceable(name, target);
    s_.output.emplace(folder, name, target);
    return true;
  } catch (const os::SystemError& error) {
    s_.failure = TargetOpenFailureBox(error, first, entry.path, w_.Text(StatusKey::FileInUse));
    return false;
  }
}

bool DeliveryRun::StartStream() {
  if (s_.digest.Start() && s_.decoder.Start()) return true;
  s_.DiscardOutput();
  return false;
}

bool DeliveryRun::WriteDecoded(const char* bytes, size_t length) {
  if (length == 0) return true;
  s_.digest.Update(bytes, length);
  try {
    s_.output->Write(std::span(reinterpret_cast<const uint8_t*>(bytes), length));
    return true;
  } catch (const os::SystemError& error) {
    s_.DiscardOutput();
    s_.failure = WriteFailureBox(error, length, w_.Settings().diskFull);
    return false;
  }
}

bool DeliveryRun::FinishStream(const char* bytes, size_t length) {
  if (!WriteDecoded(bytes, length)) return false;
  Digest digest{};
  s_.digest.Finish(digest);
  s_.lastDigest = digest;
  s_.decoder.End();
  const File& finished = s_.Current();
  if (!InstallOutput(finished)) return false;
  // Entries of size 0 have nothing to deliver and no stream in the reply.
  do {
    ++s_.currentEntry;
  } while (!s_.AtEndMarker() && s_.Current().size == 0 && !s_.Current().IsEndMarker());
  if (s_.AtEndMarker()) return true;
  return OpenNextTarget();
}

// A stream with another digest than its entry's never replaces the target: the box says so and
// the delivery goes on with the others, but the run will not count the client as up to date.
// Under a signed list such a stream is not the publisher's, and the delivery stops at it.
bool DeliveryRun::InstallOutput(const File& entry) {
  if (s_.lastDigest != entry.hash) {
    s_.DiscardOutput();
    ++s_.mismatchedStreams;
    // Under a signed list the box is the delivery's failure report: it stops here.
    if (!w_.Settings().publicKey.empty()) {
      RecordFailure(u"Hashes mismatch!", entry.path, MessageIcon::Error);
      return false;
    }
    w_.View().Settle();
    ShowMessage(u"Hashes mismatch!", entry.path, MessageIcon::Error);
    return true;
  }
  try {
    s_.output->Commit();
    s_.output.reset();
    return true;
  } catch (const os::SystemError& error) {
    s_.output.reset();
    RecordFailure(w_.Text(StatusKey::FileInUse), error.CodeText(), MessageIcon::Error);
    return false;
  }
}

void DeliveryRun::ReportProgress(size_t length) {
  s_.receivedBytes += length;
  PendingDisplay& pending = w_.Pending();
  pending.SetTotalPosition(static_cast<int64_t>(s_.receivedBytes));
  pending.SetFilePosition(static_cast<int64_t>(s_.decoder.ConsumedInStream()));
  pending.SetDownloadText(FormatDeliveryAmount(s_.receivedBytes, s_.totalBytes));
  const int64_t now = w_.ReadCounter();
  const int64_t elapsed = now - s_.sampleStart;
  const int64_t frequency = w_.CounterFrequency();
  if (elapsed > frequency) {
    const double speed = static_cast<double>(s_.receivedBytes - s_.sampleBytes) /
                         (static_cast<double>(elapsed) / static_cast<double>(frequency));
    pending.SetSpeedText(FormatSpeed(speed));
    s_.sampleStart = now;
    s_.sampleBytes = s_.receivedBytes;
  }
  w_.Display();
}

size_t OnDeliveryData(char* data, size_t size, size_t count, void* run) {
  return static_cast<DeliveryRun*>(run)->Receive(data, size * count);
}

bool DeliverFiles(RunContext& run, std::vector<File>& work_list) {
  return DeliveryRun(run).DeliverAll(work_list);
}
