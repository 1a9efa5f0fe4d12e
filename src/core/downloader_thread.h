#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/accepted_list.h"
#include "core/download_settings.h"
#include "core/entry_set.h"
#include "core/file_entry.h"
#include "core/run_context.h"
#include "core/run_view.h"
#include "core/timestamp.h"
#include "core/update_signature.h"
#include "core/worker_start_fault.h"
#include "toolkit/thread.h"

// The update worker: one run from the manifest to an up-to-date client folder, then it ends.
// It shows what it does only through its view: it records changes in its PendingDisplay and
// hands them to the view. Make it with MakeDownloaderThread, which first checks that it can run;
// code whose settings are known to be good (a test, a class derived for one) may use MakeThread.
class TDownloaderThread : public TThread {
 public:
  // The address ends with "/". The stored timestamp and the view stay the caller's and outlive
  // the worker; the worker reads the timestamp and, after a complete delivery, advances it.
  TDownloaderThread(bool createSuspended, Timestamp& storedTimestamp, RunView& view,
                    const DownloadSettings& settings);

  // True once the run handed over to update.bat and asked the application to end.
  bool ReplacedItself() const { return replacedItself_; }

 protected:
  void Execute() override;
  // The performance counter, read before a transfer and at every received chunk. Tests replace
  // it to control the speed the worker computes.
  virtual int64_t ReadCounter();
  int64_t CounterFrequency() const { return run_.CounterFrequency(); }
  // Bytes of the manifest received so far in the running transfer.
  size_t ManifestBytes() const { return manifest_.size(); }
  const DownloadSettings& Settings() const { return run_.Settings(); }
  // Sum of the sizes verification left to deliver.
  uint64_t TotalBytes() const { return run_.Delivery().totalBytes; }
  // The run's shared state, for a test that drives one step of it.
  RunContext& Context() { return run_; }

 private:
  // The callbacks of the manifest transfer, with the worker as their state: the body's length
  // from its header sets both bars; each chunk is kept and shown with the speed so far. A body
  // longer than the limits' manifestBytes ends the transfer as failed.
  static size_t ReadHeaderLine(char* data, size_t size, size_t count, void* worker);
  static size_t WriteManifestData(char* data, size_t size, size_t count, void* worker);

  bool FetchManifest();
  // With a public key in the settings: fetches files.xml.sig and checks it against the list
  // received. The list's age is checked after parsing (ProcessManifest).
  ListTrust CheckSignature();
  std::optional<std::string> FetchSignature();
  // The refusal of an untrusted list: the log says which check failed, the box that the list
  // is not the publisher's.
  void RefuseList(ListTrust trust);
  // Parses the list into the entries and the self entry, and shows the warnings of its paths. A
  // list that is not well formed shows its box; one with an entry that cannot be read (a bad
  // hash or timestamp) is refused whole with the failure box naming the fault. False for
  // either: the run ends as failed, with the buttons enabled, so that the installed game can
  // still be started.
  bool ReadManifest(EntrySet& entries, File& self);
  ListTrust CheckListAge(const EntrySet& entries);
  void RememberAcceptedList();
  void ProcessManifest();
  void StoreTimestamp(Timestamp newest);
  // Writes the file `name` in the game executable's folder (where data.dat lies); false when
  // that folder is reached through a link and the file is left unwritten.
  bool WriteBesideGame(const std::u16string& name, std::string_view bytes);
  void EndSteps();

  Timestamp& storedTimestamp_;
  RunContext run_;
  int64_t transferStart_ = 0;
  int64_t manifestLength_ = 0;  // the total bar's maximum: the manifest's announced length
  std::string manifest_;
  std::string listNumber_;  // the received list's number attribute, empty without one
  // Of a signed list: its SHA-256, and the list accepted last as the file beside data.dat holds
  // it (kept up to date when this run writes it).
  std::string listDigest_;
  std::optional<AcceptedList> accepted_;
  bool replacedItself_ = false;
};

// A worker made for the settings, or why none can run.
struct WorkerStart {
  ThreadHandle<TDownloaderThread> worker;  // empty with a fault
  std::optional<WorkerStartFault> fault;
};

// Makes the worker, as MakeThread would, unless libcurl cannot be set up or the address does not
// end with "/". The caller shows the fault's box and ends the process with its exit code
// (WorkerStartBox, WorkerStartExitCode), as the launcher does before any run.
WorkerStart MakeDownloaderThread(bool createSuspended, Timestamp& storedTimestamp, RunView& view,
                                 const DownloadSettings& settings);
