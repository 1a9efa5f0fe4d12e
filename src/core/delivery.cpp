#include "core/delivery.h"

#include <curl/curl.h>
// After curl: on Windows it brings <windows.h>, which must follow <winsock2.h>.
#include <bzlib.h>
#include <cstdio>
#include <set>
#include <span>
#include <utility>

#include "core/downloader_thread.h"
#include "core/launcher_folder.h"
#include "core/path_text.h"
#include "core/progress_text.h"
#include "core/self_update.h"
#include "core/work_list.h"
#include "os/codepage.h"
#include "os/file.h"
#include "os/module_folder.h"
#include "os/system_error.h"
#include "toolkit/dialogs.h"

namespace {

// Status keys and texts of the language table.
constexpr int kCouldNotUpdate = 3;
constexpr int kDownloading = 4;  // shown as -4: the text followed by a path
constexpr int kDownloadComplete = 6;
constexpr int kAllUpToDate = 7;
constexpr int kFileInUse = 11;
constexpr int kPathIsCaseSensitive = 12;

constexpr size_t kOutputBuffer = 65'536;

// The last reply that was not a bzip2 stream, shown when a batch fails. It outlives a run on
// purpose: it is the best explanation the server gave.
std::u16string lastReplyText;

std::u16string Decimal(uint64_t value) {
  const std::string text = std::to_string(value);
  return {text.begin(), text.end()};
}

std::u16string Decimal(int64_t value) {
  const std::string text = std::to_string(value);
  return {text.begin(), text.end()};
}

std::u16string ChunkText(const char* data, size_t length) {
  return os::FromNarrow(std::string_view(data, length));
}

// Every "%2F" back into "/", in one pass over the text.
std::string SlashesRestored(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "%2F") {
      result += '/';
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string Escape(std::string_view bytes) {
  char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  if (!escaped) return {};
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

bool IsDotsComponent(std::u16string_view component) {
  // Windows drops trailing dots and spaces from a name, so ".. " and "..." can mean "..".
  size_t dots = 0;
  for (char16_t c : component) {
    if (c == u'.') {
      ++dots;
    } else if (c != u' ') {
      return false;
    }
  }
  return dots >= 2;
}

}  // namespace

bool IsConfinedPath(std::u16string_view path) {
  if (path.empty()) return false;
  if (path.front() == u'\\' || path.front() == u'/') return false;
  if (path.find(u':') != std::u16string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (IsDotsComponent(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::string SingleFileAddress(std::u16string_view address, std::u16string_view path) {
  std::u16string slashed(path);
  for (char16_t& c : slashed) {
    if (c == u'\\') c = u'/';
  }
  return SlashesRestored(os::ToNarrow(address) + Escape(PathToUtf8(slashed)) + ".bz2");
}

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

std::u16string FormatDeliveryAmount(uint64_t received, uint64_t total) {
  char text[256];
  int used = received <= 1'000'000'000 ? std::snprintf(text, sizeof text, "%.0lf MB of ",
                                                       static_cast<double>(received) * 0.000001)
                                       : std::snprintf(text, sizeof text, "%.1lf GB of ",
                                                       static_cast<double>(received) * 0.000000001);
  used += total <= 1'000'000'000 ? std::snprintf(text + used, sizeof text - used, "%.0lf MB",
                                                 static_cast<double>(total) * 0.000001)
                                 : std::snprintf(text + used, sizeof text - used, "%.1lf GB",
                                                 static_cast<double>(total) * 0.000000001);
  // Nothing to receive counts as all of it received, never as a division by zero.
  const uint64_t percent = total == 0 ? 100 : 100 * received / total;
  std::snprintf(text + used, sizeof text - used, " (%u%%)", static_cast<unsigned>(percent));
  const std::string narrow(text);
  return {narrow.begin(), narrow.end()};
}

bool CreateFolders(const std::vector<File>& work_list) {
  std::set<std::u16string> prefixes;  // ordinal order: parents before their subfolders
  for (const File& entry : work_list) {
    for (size_t at = entry.path.find(u'\\'); at != std::u16string::npos;
         at = entry.path.find(u'\\', at + 1)) {
      prefixes.insert(entry.path.substr(0, at));
    }
  }
  for (const std::u16string& prefix : prefixes) {
    if (os::FolderExists(prefix)) continue;
    try {
      os::CreateFolder(prefix);
    } catch (const os::SystemError& error) {
      ShowMessage(prefix, error.CodeText(), MessageIcon::None);
      return false;
    }
  }
  return true;
}

// One delivery run of the worker: the requests, and the decoding of what they bring.
class DeliveryRun {
 public:
  explicit DeliveryRun(TDownloaderThread& worker) : w_(worker) {}

  bool Deliver(std::vector<File>& work_list);
  size_t Receive(const char* data, size_t length);

 private:
  File& Current() { return (*w_.workList_)[w_.currentEntry_]; }
  bool AtEndMarker() { return w_.currentEntry_ + 1 >= w_.workList_->size(); }
  std::u16string Text(int index) { return w_.settings_.texts->Text(static_cast<size_t>(index)); }

  void EnsureGameFolder();
  bool FetchSingle();
  bool RunBatches();
  bool SendBatch(const std::string& list);
  void ReportFailedSingle(const std::u16string& path);
  void ReportFailedBatch();
  void CloseOutput();

  bool OpenFirstTarget();
  bool OpenNextTarget();
  bool StartStream();
  bool WriteDecoded(const char* bytes, size_t length);
  bool FinishStream(const char* bytes, size_t length);
  void ReportProgress(size_t length);

  TDownloaderThread& w_;
};

bool DeliveryRun::Deliver(std::vector<File>& work_list) {
  for (const File& entry : work_list) {
    const bool end_marker = entry.path.empty() && entry.size == 0;
    if (!end_marker && !IsConfinedPath(entry.path)) {
      ReportFailedSingle(entry.path);
      return false;
    }
  }
  if (!CreateFolders(work_list)) {
    w_.pending_.SetStatusKey(kCouldNotUpdate);
    w_.pending_.SetStatusText(Text(kCouldNotUpdate));
    w_.Display();
    return false;
  }
  if (work_list.empty()) {
    w_.pending_.SetStatusKey(kAllUpToDate);
    w_.pending_.SetStatusText(Text(kAllUpToDate));
    w_.Display();
    return true;
  }
  EnsureGameFolder();
  w_.Synchronize([this] {
    if (w_.taskbarProgress_) w_.taskbarProgress_->SetProgressState(TaskbarProgress::State::Normal);
  });
  w_.workList_ = &work_list;
  w_.currentEntry_ = 0;
  w_.receivedBytes_ = 0;
  w_.pending_.SetTotalPosition(0);
  w_.pending_.SetTotalMax(static_cast<int64_t>(w_.totalBytes_));
  w_.Display();
  w_.transferStart_ = w_.ReadCounter();
  while (Current().size > LargeFileThreshold) {
    if (!FetchSingle()) return false;
  }
  return RunBatches();
}

void DeliveryRun::EnsureGameFolder() {
  const std::u16string& game = w_.settings_.gamePath;
  const size_t separator = game.find_last_of(u"\\:");
  if (separator == std::u16string::npos) return;
  const std::u16string launcher = LauncherFolder();
  const std::u16string folder = launcher + game.substr(0, separator);
  // Create every missing folder from the outermost in; the launcher's own folder exists.
  for (size_t at = launcher.size(); at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != u'\\' && folder[at] != u'/') continue;
    const std::u16string prefix = folder.substr(0, at);
    if (prefix.empty() || os::FolderExists(prefix)) continue;
    try {
      os::CreateFolder(prefix);
    } catch (const os::SystemError&) {
      ShowMessage(u"Nie utworzono dla run_custom", u"", MessageIcon::Error);
      return;
    }
  }
}

bool DeliveryRun::FetchSingle() {
  const size_t entry_before = w_.currentEntry_;
  CurlEasy handle;
  if (!handle) {
    ReportFailedSingle(Current().path);
    return false;
  }
  w_.currentAddress_ = SingleFileAddress(w_.settings_.address, Current().path);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &w_);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &OnDeliveryData);
  ApplyTlsOptions(handle.get(), w_.caBundle_);
  curl_easy_setopt(handle.get(), CURLOPT_URL, w_.currentAddress_.c_str());
  const CURLcode result = curl_easy_perform(handle.get());
  handle.Release();
  if (w_.callbackError_) std::rethrow_exception(std::exchange(w_.callbackError_, nullptr));
  // A reply that ended before its stream did leaves the entry where it was: asking again would
  // get the same short answer for ever, so it fails like a broken transfer.
  if (result == CURLE_OK && w_.currentEntry_ != entry_before) return true;
  CloseOutput();
  ReportFailedSingle(Current().path);
  return false;
}

bool DeliveryRun::RunBatches() {
  std::string list;
  w_.currentAddress_ = os::ToNarrow(w_.settings_.address + u"download.php");
  w_.handle_->Reset();
  CURL* curl = w_.handle_->get();
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &w_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnDeliveryData);
  ApplyTlsOptions(curl, w_.caBundle_);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, w_.currentAddress_.c_str());

  std::u16string retried;
  size_t i = w_.currentEntry_;
  uint32_t sum = 0;
  std::vector<File>& files = *w_.workList_;
  const size_t end_marker = files.size() - 1;
  while (i != end_marker) {
    sum += static_cast<uint32_t>(files[i].size);
    if (!list.empty()) list += '*';
    list += RequestListItem(files[i].path);
    if (sum <= BatchLimit && i + 1 != end_marker) {
      ++i;
      continue;
    }
    const bool sent = SendBatch(list);
    list.clear();
    sum = 0;
    // Every listed stream must have ended: a short reply leaves the current entry behind, and
    // the next batch's first stream must never be decoded into it.
    if (sent && w_.currentEntry_ == i + 1) {
      ++i;
      continue;
    }
    if (!sent && w_.lastStreamResult_ == BZ_DATA_ERROR_MAGIC && Current().path != retried) {
      retried = Current().path;
      i = w_.currentEntry_;
      continue;
    }
    CloseOutput();
    ReportFailedBatch();
    return false;
  }
  w_.pending_.SetStatusKey(kDownloadComplete);
  w_.pending_.SetStatusText(Text(kDownloadComplete));
  w_.Display();
  return true;
}

bool DeliveryRun::SendBatch(const std::string& list) {
  const std::string compressed = CompressList(list);
  if (compressed.empty()) return false;
  // libcurl keeps a pointer to the body, not a copy: it lives until the request has ended.
  const std::string body = "files=" + Escape(compressed);
  CURL* curl = w_.handle_->get();
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  const CURLcode result = curl_easy_perform(curl);
  if (w_.callbackError_) std::rethrow_exception(std::exchange(w_.callbackError_, nullptr));
  return result == CURLE_OK;
}

void DeliveryRun::ReportFailedSingle(const std::u16string& path) {
  w_.pending_.SetStatusKey(kCouldNotUpdate);
  ShowMessage(path, u"Unable to download...", MessageIcon::Error);
  w_.pending_.SetStatusText(Text(kCouldNotUpdate));
  w_.Display();
}

void DeliveryRun::ReportFailedBatch() {
  w_.pending_.SetStatusKey(kCouldNotUpdate);
  // "Missing sub\b.dll.bz2" names the request item; the player is shown the path alone.
  if (lastReplyText.starts_with(u"Missing")) {
    lastReplyText = lastReplyText.size() >= 12 ? lastReplyText.substr(8, lastReplyText.size() - 12)
                                               : std::u16string();
  }
  ShowMessage(lastReplyText + u"\n" + Text(kPathIsCaseSensitive), u"Unable to download...",
              MessageIcon::Error);
  w_.pending_.SetStatusText(Text(kCouldNotUpdate));
  w_.Display();
}

void DeliveryRun::CloseOutput() {
  if (!w_.outputHandle_) return;
  try {
    w_.outputHandle_->Close();
  } catch (const os::SystemError&) {
    // The delivery has failed already; the next run's check finds the damaged file.
  }
  w_.outputHandle_.reset();
}

size_t DeliveryRun::Receive(const char* data, size_t length) {
  if (w_.receivedBytes_ == 0 && !OpenFirstTarget()) return 0;
  static thread_local char output[kOutputBuffer];
  size_t offset = 0;
  while (offset < length) {
    size_t consumed = 0, produced = 0;
    w_.lastStreamResult_ = w_.decoder_.Decode(data + offset, length - offset, output, sizeof output,
                                              consumed, produced);
    const size_t before = offset;
    offset += consumed;
    switch (w_.lastStreamResult_) {
      case BZ_OK:
        if (!WriteDecoded(output, produced)) return 0;
        break;
      case BZ_STREAM_END:
        if (!FinishStream(output, produced)) return 0;
        break;
      case BZ_DATA_ERROR_MAGIC:
        w_.decoder_.End();
        // The reply's text starts where a stream should have: earlier streams of the same
        // chunk are no part of it.
        lastReplyText = ChunkText(data + before, length - before);
        w_.decoder_.Start();
        w_.receivedBytes_ += before;
        return 0;
      default:
        CloseOutput();
        w_.decoder_.End();
        ShowMessage(ChunkText(data, length), u"BZ_Error: " + Decimal(int64_t{w_.lastStreamResult_}),
                    MessageIcon::None);
        return 0;
    }
    // A decoder that neither used input nor made output would loop for ever.
    if (consumed == 0 && produced == 0 && w_.lastStreamResult_ == BZ_OK) {
      CloseOutput();
      return 0;
    }
  }
  ReportProgress(length);
  return length;
}

bool DeliveryRun::OpenFirstTarget() {
  File& entry = Current();
  const std::u16string target = SelfDownloadTarget(entry.path, os::ModuleFileName());
  CloseOutput();
  try {
    w_.outputHandle_.emplace(target, os::FileOpen::CreateTruncate,
                             os::FileShare::Read | os::FileShare::Write);
  } catch (const os::SystemError& error) {
    ShowMessage(Text(kFileInUse), error.CodeText(), MessageIcon::Error);
    return false;
  }
  if (!StartStream()) return false;
  w_.pending_.SetStatusKey(-kDownloading);
  w_.pending_.SetTransferLabelsVisible(true);
  w_.pending_.SetStatusText(Text(kDownloading) + entry.path);
  w_.pending_.SetFilePosition(0);
  w_.pending_.SetFileMax(entry.size);
  w_.pending_.SetSpeedText(u"");
  w_.Display();
  w_.sampleBytes_ = 0;
  return true;
}

bool DeliveryRun::StartStream() {
  if (w_.digest_.Start() && w_.decoder_.Start()) return true;
  CloseOutput();
  return false;
}

bool DeliveryRun::WriteDecoded(const char* bytes, size_t length) {
  if (length == 0) return true;
  w_.digest_.Update(bytes, length);
  try {
    w_.outputHandle_->Write(std::span(reinterpret_cast<const uint8_t*>(bytes), length));
    return true;
  } catch (const os::SystemError& error) {
    ShowMessage(u"n = 0, sizeof(buffer) - strm.avail_out = " + Decimal(uint64_t{length}),
                error.CodeText(), MessageIcon::Error);
    return false;
  }
}

bool DeliveryRun::FinishStream(const char* bytes, size_t length) {
  if (!WriteDecoded(bytes, length)) return false;
  Digest digest{};
  w_.digest_.Finish(digest);
  w_.lastDigest_ = digest;
  CloseOutput();
  w_.decoder_.End();
  File& finished = Current();
  if (digest != finished.hash) ShowMessage(u"Hashes mismatch!", finished.path, MessageIcon::Error);
  do {
    ++w_.currentEntry_;
  } while (!AtEndMarker() && Current().size == 0 && !Current().path.empty());
  if (AtEndMarker()) return true;
  return OpenNextTarget();
}

bool DeliveryRun::OpenNextTarget() {
  File& entry = Current();
  try {
    w_.outputHandle_.emplace(entry.path, os::FileOpen::CreateTruncate, os::FileShare::Read);
  } catch (const os::SystemError& error) {
    ShowMessage(entry.path, error.CodeText(), MessageIcon::None);
    return false;
  }
  if (!StartStream()) return false;
  w_.pending_.SetStatusText(Text(kDownloading) + entry.path);
  w_.pending_.SetFilePosition(0);
  w_.pending_.SetFileMax(entry.size);
  return true;
}

void DeliveryRun::ReportProgress(size_t length) {
  w_.receivedBytes_ += length;
  w_.pending_.SetTotalPosition(static_cast<int64_t>(w_.receivedBytes_));
  w_.pending_.SetFilePosition(static_cast<int64_t>(w_.decoder_.ConsumedInStream()));
  w_.pending_.SetDownloadText(FormatDeliveryAmount(w_.receivedBytes_, w_.totalBytes_));
  w_.currentTime_ = w_.ReadCounter();
  const int64_t elapsed = w_.currentTime_ - w_.transferStart_;
  if (elapsed > w_.frequency_) {
    const double speed = static_cast<double>(w_.receivedBytes_ - w_.sampleBytes_) /
                         (static_cast<double>(elapsed) / static_cast<double>(w_.frequency_));
    w_.pending_.SetSpeedText(FormatSpeed(speed));
    w_.transferStart_ = w_.currentTime_;
    w_.sampleBytes_ = w_.receivedBytes_;
  }
  w_.Display();
}

bool DeliverFiles(TDownloaderThread& worker, std::vector<File>& work_list) {
  return DeliveryRun(worker).Deliver(work_list);
}

size_t OnDeliveryData(char* data, size_t size, size_t count, void* worker) {
  auto& w = *static_cast<TDownloaderThread*>(worker);
  try {
    return DeliveryRun(w).Receive(data, size * count);
  } catch (...) {
    w.callbackError_ = std::current_exception();
    return 0;
  }
}
