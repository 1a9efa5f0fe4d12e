#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bzip2_decoder.h"
#include "core/download_settings.h"
#include "core/file.h"
#include "core/md5_digest.h"
#include "core/pending_display.h"
#include "core/timestamp.h"
#include "core/transfer.h"
#include "os/file.h"
#include "toolkit/taskbar.h"
#include "toolkit/thread.h"

// The update worker: one run from the manifest to an up-to-date client folder, then it ends.
// It never touches a control from its own thread: it records changes in its PendingDisplay and
// runs ApplyDisplay / ApplyButtons on the window thread, waiting until they return.
class TDownloaderThread : public TThread {
 public:
  // Shows the "Error" box and ends the process with exit code 1 when the address does not end
  // with "/". The stored timestamp and the taskbar slot stay the window's; the worker reads the
  // timestamp and, after a complete delivery, advances it.
  TDownloaderThread(bool createSuspended, Timestamp& storedTimestamp,
                    TaskbarProgress*& taskbarProgress, const DownloadSettings& settings);
  ~TDownloaderThread() override;

  // Window thread: apply the recorded changes / the buttons' enabled state. A host that reports
  // what the window shows (the command-line runner) extends them.
  virtual void ApplyDisplay();
  virtual void ApplyButtons();

  // True once the run handed over to update.bat and asked the application to end.
  bool ReplacedItself() const { return replacedItself_; }

 protected:
  void Execute() override;
  // The performance counter, read before a transfer and at every received chunk. Tests replace
  // it to control the speed the worker computes.
  virtual int64_t ReadCounter();
  int64_t CounterFrequency() const { return frequency_; }
  // Bytes of the manifest received so far in the running transfer.
  size_t ManifestBytes() const { return manifest_.size(); }
  const PendingDisplay& Pending() const { return pending_; }
  const DownloadSettings& Settings() const { return settings_; }
  // Sum of the sizes verification left to deliver.
  uint64_t TotalBytes() const { return totalBytes_; }

 private:
  // The parts of a run share the worker's display, settings and counters.
  friend void CheckFiles(TDownloaderThread& worker, std::vector<File>& work_list, bool quick_check,
                         Timestamp stored_timestamp);
  friend bool DeliverFiles(TDownloaderThread& worker, std::vector<File>& work_list);
  friend int SelfUpdate(TDownloaderThread& worker, File self);
  friend size_t OnDeliveryData(char* data, size_t size, size_t count, void* worker);
  friend class DeliveryRun;
  friend class SelfUpdateRun;
  friend class DeliveryProbe;  // tests and fuzzing only: fuzz/delivery_probe.h

  static size_t ReadHeaderLine(char* data, size_t size, size_t count, void* worker);
  static size_t WriteManifestData(char* data, size_t size, size_t count, void* worker);

  bool FetchManifest();
  void ProcessManifest();
  void SetStatusFromTable(int key);
  void Display();
  void SetButtons(bool enabled);
  void ReportFailedTransfer(const std::u16string& what);
  void EndSteps();

  DownloadSettings settings_;
  Timestamp& storedTimestamp_;
  TaskbarProgress*& taskbarProgress_;
  std::optional<CurlGlobal> curlGlobal_;
  int64_t frequency_ = 1;
  int64_t transferStart_ = 0;
  int64_t currentTime_ = 0;
  bool buttonsEnabled_ = false;
  std::string currentAddress_;
  std::string caBundle_;
  std::string manifest_;
  std::unique_ptr<CurlEasy> handle_;
  // An error raised inside a libcurl callback waits here until the transfer has returned, so
  // that it never unwinds through the library.
  std::exception_ptr callbackError_;
  PendingDisplay pending_;
  // Sum of the compressed sizes still to deliver, as verification leaves it.
  uint64_t totalBytes_ = 0;

  // Delivery: the entry whose stream is being decoded into its open file, and the counters.
  std::vector<File>* workList_ = nullptr;
  size_t currentEntry_ = 0;
  std::optional<os::FileHandle> outputHandle_;
  int lastStreamResult_ = 0;
  uint64_t receivedBytes_ = 0;
  uint64_t sampleBytes_ = 0;
  Bzip2Decoder decoder_;
  Md5 digest_;
  // The digest of the stream that ended last, for the caller that checks it itself.
  Digest lastDigest_{};
  bool replacedItself_ = false;
};
