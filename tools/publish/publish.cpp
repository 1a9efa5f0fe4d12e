#include "publish/publish.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/accepted_list.h"
#include "core/entry_set.h"
#include "core/failure_boxes.h"
#include "core/manifest.h"
#include "core/store_index.h"
#include "core/store_reference.h"
#include "core/update_signature.h"
#include "core/work_list.h"
#include "os/collation.h"
#include "os/file.h"
#include "os/unicode.h"
#include "publish/client_path.h"
#include "publish/compression.h"
#include "publish/glob.h"
#include "publish/launcher_stamp.h"
#include "publish/manifest_writer.h"
#include "publish/publish_error.h"
#include "publish/signing.h"
#include "publish/store_writer.h"
#include "publish/temporary_name.h"
#include "toolkit/dialogs.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kZeroHash[] = u"00000000000000000000000000000000";

// One .bz2 to produce: the source, its place in OUT and what the previous manifest said of it.
struct Job {
  fs::path source;
  fs::path target;
  const File* previous = nullptr;
  ManifestEntry entry;
  // The self entry has no store version: a launcher replaces itself from its stream.
  bool may_store = true;
  std::optional<StoreReference> previous_store;  // the previous list's store version
  bool store_written = false;
  std::string store_warning;
};

struct PreviousManifest {
  bool present = false;  // OUT/files.xml was there
  std::string text;      // its exact bytes
  EntrySet entries;
  File self;
  std::string number;  // its list number's text, empty without one
  std::unordered_map<std::u16string, const File*> by_path;   // exact letter case
  std::unordered_map<std::u16string, StoreReference> store;  // read only for a store publish
};

bool IsInside(const fs::path& inner, const fs::path& outer) {
  const fs::path a = fs::weakly_canonical(inner), b = fs::weakly_canonical(outer);
  auto [end_b, end_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end_b == b.end() || (std::next(end_b) == b.end() && end_b->empty());
}

void CheckFolders(const PublishOptions& options) {
  for (const fs::path* folder : {&options.client_folder, &options.out_folder}) {
    if (!IsUsableLocalPath(fs::absolute(*folder))) {
      throw PublishError("the folder name " + Shown(*folder) +
                         " must be valid Unicode without \"\\\"");
    }
  }
  if (!fs::is_directory(options.client_folder)) {
    throw PublishError("the client folder " + Shown(options.client_folder) + " does not exist");
  }
  if (IsInside(options.out_folder, options.client_folder) ||
      IsInside(options.client_folder, options.out_folder)) {
    throw PublishError("the client folder and the output folder must not lie inside each other",
                       kExitUsage);
  }
}

// Every launcher stamped with the public key refuses a list without its signature, so an
// unsigned publish over a signed one would stop all of them until the next signed publish.
void CheckSignatureKept(const PublishOptions& options) {
  const fs::path signature = options.out_folder / "files.xml.sig";
  if (options.sign_key || options.unsigned_list || !fs::exists(signature)) return;
  throw PublishError("refused: " + Shown(signature) +
                     " signs the list there, and every launcher stamped with its public key "
                     "would refuse an unsigned one; give --sign-key, or --unsigned to publish "
                     "unsigned and remove the signature");
}

// Why the self file is no launcher a player should update to, or empty. A launcher without the
// settings resource knows no server: each one that updated to it would stop updating.
std::string SelfStampRefusal(const fs::path& self_file) {
  switch (ReadLauncherStamp(self_file).state) {
    case StampState::NotExecutable:
      return "it is not a Windows executable";
    case StampState::Unstamped:
      return "it carries no settings (it was never stamped with forgebox), so the launchers "
             "that update to it would know no server";
    case StampState::CutShort:
      return "its settings resource is cut short, so the launchers that update to it could not "
             "read it";
    case StampState::Stamped:
      break;
  }
  return {};
}

PreviousManifest ReadPreviousManifest(const fs::path& out_folder, bool store) {
  PreviousManifest previous;
  const fs::path manifest = out_folder / "files.xml";
  if (!fs::exists(manifest)) return previous;
  const std::string refusal =
      "the previous " + Shown(manifest) + " cannot be read; move it away to publish without it";
  previous.present = true;
  previous.text = os::ReadWholeFile(manifest.u16string());
  const ManifestResult read =
      ParseManifest(previous.text, previous.entries, previous.self, &previous.number);
  // Shown as the launcher shows them, to whoever runs the publisher.
  for (const std::u16string& path : read.tooLongPaths) {
    CurrentDialogs().ShowMessage(TooLongPathBox(path));
  }
  if (read.status == ManifestStatus::BadEntry) {
    throw PublishError(refusal + " (" + os::Utf16ToUtf8(read.description) + ")");
  }
  if (!read) {
    CurrentDialogs().ShowMessage(ManifestFailureBox(read));
    throw PublishError(refusal);
  }
  for (const File& entry : previous.entries) previous.by_path[entry.path] = &entry;
  if (store) previous.store = StoreReferencesOfList(previous.text);
  return previous;
}

// The run's timestamp: now, but above every timestamp the previous manifest gave out.
Timestamp RunTimestamp(const EntrySet& previous) {
  double newest = 0;
  for (const File& entry : previous) {
    if (entry.timestamp.AsDouble() > newest) newest = entry.timestamp.AsDouble();
  }
  const std::chrono::duration<double> now = std::chrono::system_clock::now().time_since_epoch();
  const double stamp = now.count() > newest ? now.count() : std::nextafter(newest, INFINITY);
  if (!Timestamp(std::bit_cast<uint64_t>(stamp)).IsPlausible()) {
    throw PublishError(
        "the previous files.xml holds a timestamp at the end of the range; "
        "move it away to publish without it");
  }
  return Timestamp(std::bit_cast<uint64_t>(stamp));
}

// A previous number closer than this to the largest leaves too few publishes: at one a second,
// 2^32 last 136 years. A number from the clock (seconds since 1970) stays far below it.
constexpr uint64_t kNearTopMargin = uint64_t{1} << 32;

// Whether OUT/files.xml.sig is the key's signature over exactly the previous list's bytes.
bool SignedByKey(const fs::path& out_folder, const std::string& list, const SigningKey& key) {
  const fs::path file = out_folder / "files.xml.sig";
  if (!fs::is_regular_file(file)) return false;
  const std::optional<Signature> signature = ReadSignatureFile(os::ReadWholeFile(file.u16string()));
  const std::optional<PublicKey> public_key = PublicKey::FromPem(key.PublicPem());
  return signature && public_key && public_key->Verifies(list, *signature);
}

// The previous list's number that this publish goes on from, empty when there is none to trust.
// A signed publish trusts only a list its own key signed: anyone who can write the output folder
// could have put a list there with a number near the largest, which no later list could pass.
std::string TrustedPreviousNumber(const PreviousManifest& previous, const fs::path& out_folder,
                                  const std::optional<SigningKey>& key, PublishSummary& summary) {
  if (previous.number.empty() || !key || SignedByKey(out_folder, previous.text, *key)) {
    return previous.number;
  }
  summary.warnings.push_back("the previous " + Shown(out_folder / "files.xml") +
                             " has no files.xml.sig that the signing key verifies; its list "
                             "number " +
                             previous.number + " is ignored");
  return {};
}

uint64_t ClockNumber() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return now > 0 ? static_cast<uint64_t>(now) : 1;
}

// Why the list starts a new numbering, for the note that says where its number came from.
std::string NewNumberingReason(const PreviousManifest& previous) {
  if (!previous.present) return "no previous list";
  return previous.number.empty() ? "the previous list has no number"
                                 : "the previous list's number is ignored";
}

// The list's number: the run's time in whole seconds, but above the previous list's number, so
// that a launcher that accepted that list takes this one, and refuses that one after this.
uint64_t ListNumber(const PreviousManifest& previous, const std::string& trusted,
                    const PublishOptions& options, PublishSummary& summary) {
  const uint64_t clock = ClockNumber();
  if (trusted.empty()) {
    summary.notes.push_back("list number " + std::to_string(clock) + " starts a new numbering (" +
                            NewNumberingReason(previous) + ")");
    return clock;
  }
  const std::optional<uint64_t> last = ParseListNumber(trusted);
  if (!last || *last == UINT64_MAX) {
    throw PublishError("the previous files.xml has the list number \"" + trusted +
                       "\", which cannot be raised; move it away to publish without it");
  }
  if (UINT64_MAX - *last < kNearTopMargin && !options.allow_number_near_top) {
    throw PublishError("the previous files.xml has the list number " + trusted +
                       ", within 2^32 of the largest; move it away to start a new numbering, or "
                       "give --allow-number-near-top to go on from it");
  }
  const uint64_t number = std::max(clock, *last + 1);
  summary.notes.push_back("list number " + std::to_string(number) + " follows number " + trusted +
                          " of the previous list " + Shown(options.out_folder / "files.xml") +
                          (options.sign_key ? ", whose signature the signing key verified" : ""));
  return number;
}

bool MatchesAny(const std::vector<std::u16string>& patterns, const std::u16string& path) {
  for (const std::u16string& pattern : patterns) {
    if (GlobMatches(pattern, path)) return true;
  }
  return false;
}

// Each pattern of the option that no listed client file matches, as "OPTION \"PATTERN\"".
void AddUnmatched(const char* option, const std::vector<std::u16string>& patterns,
                  const std::vector<Job>& jobs, std::vector<std::string>& unmatched) {
  for (const std::u16string& pattern : patterns) {
    const bool matched = std::any_of(jobs.begin(), jobs.end(), [&](const Job& job) {
      return GlobMatches(pattern, os::Utf8ToUtf16(job.entry.path));
    });
    if (!matched)
      unmatched.push_back(std::string(option) + " \"" + os::Utf16ToUtf8(pattern) + "\"");
  }
}

// The client files in the launcher's order; refuses two paths that the launcher takes as one.
std::vector<ClientFile> InLauncherOrder(std::vector<ClientFile> files) {
  EntrySet order;
  std::unordered_map<std::u16string, size_t> index;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!order.Insert(File(false, false, files[i].path, kZeroHash, 0, Timestamp()))) {
      for (const ClientFile& other : files) {
        if (&other != &files[i] && os::CompareIgnoringCase(other.path, files[i].path) == 0) {
          throw PublishError("refused client path \"" + files[i].utf8 +
                             "\": the launcher takes \"" + other.utf8 +
                             "\" for the same file (letter case is not told apart)");
        }
      }
    }
    index[files[i].path] = i;
  }
  std::vector<ClientFile> ordered;
  for (const File& entry : order) ordered.push_back(std::move(files[index[entry.path]]));
  return ordered;
}

bool HasSize(const fs::path& file, int64_t size) {
  std::error_code error;
  const uintmax_t actual = fs::file_size(file, error);
  return !error && size >= 0 && actual == static_cast<uintmax_t>(size);
}

// Fills the entry's digest, size and (for content seen before) timestamp. Returns whether a
// stream was written.
bool WriteStream(Job& job, Timestamp run_stamp) {
  ManifestEntry& entry = job.entry;
  if (job.previous && HasSize(job.target, job.previous->size)) {
    entry.md5 = Md5OfFile(job.source.u16string());
    if (entry.md5 == job.previous->hash) {
      entry.size = job.previous->size;
      entry.timestamp = job.previous->timestamp;
      return false;
    }
  }
  fs::create_directories(job.target.parent_path());
  const fs::path temporary = TemporaryNameIn(job.target.parent_path());
  const CompressedFile written = CompressFile(job.source.u16string(), temporary.u16string());
  fs::rename(temporary, job.target);
  entry.md5 = written.md5;
  entry.size = written.compressed_size;
  const bool same_content = job.previous && job.previous->hash == entry.md5;
  entry.timestamp = same_content ? job.previous->timestamp : run_stamp;
  return true;
}

// Gives the entry its store version: the previous one when the content is the same and its
// files are there, else a new one.
void PlaceInStore(Job& job, const fs::path& out_folder) {
  const bool same_content = job.previous && job.previous->hash == job.entry.md5;
  if (same_content && job.previous_store && StoreFilesPresent(out_folder, *job.previous_store)) {
    job.entry.store = job.previous_store;
    return;
  }
  const std::optional<StoreVersion> version = WriteStoreVersion(job.source, out_folder);
  if (!version) {
    job.store_warning = "\"" + job.entry.path + "\" has more chunks than a store index may list (" +
                        std::to_string(kMaxStoreChunks) + "); it is published without the store";
    return;
  }
  job.entry.store = version->reference;
  job.store_written = version->written;
}

// The stream, and with the store the store version of a file that travels alone.
bool RunJob(Job& job, Timestamp run_stamp, const fs::path* store_out) {
  const bool written = WriteStream(job, run_stamp);
  if (store_out && job.may_store && job.entry.size > LargeFileThreshold) {
    PlaceInStore(job, *store_out);
  }
  return written;
}

// Runs the jobs on `threads` threads, largest source first so that no big file starts last.
size_t RunJobs(std::vector<Job*> jobs, unsigned threads, Timestamp run_stamp,
               const fs::path* store_out) {
  std::sort(jobs.begin(), jobs.end(), [](const Job* a, const Job* b) {
    std::error_code ignored;
    return fs::file_size(a->source, ignored) > fs::file_size(b->source, ignored);
  });
  std::atomic<size_t> next = 0, written = 0;
  std::atomic<bool> failed = false;
  std::exception_ptr first_error;
  std::mutex error_mutex;
  auto work = [&] {
    while (!failed) {
      const size_t i = next++;
      if (i >= jobs.size()) break;
      try {
        if (RunJob(*jobs[i], run_stamp, store_out)) ++written;
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  pool.clear();
  if (first_error) std::rethrow_exception(first_error);
  return written;
}

std::string SelfNameRefusal(const fs::path& self_file, std::string& name) {
  if (!fs::is_regular_file(self_file)) return "it is not a regular file";
  if (std::string problem = NameRefusal(self_file.filename(), name); !problem.empty()) {
    return problem;
  }
  // The launcher writes this name into a batch script, where these characters would act.
  if (name.find_first_of("%!") != std::string::npos) {
    return "the name holds \"%\" or \"!\", which the launcher refuses in its own name";
  }
  return {};
}

// The self file's name first, then what it carries: a name the launcher refuses is the fault to
// name even when the file is no stamped launcher either.
void CheckSelfFile(const PublishOptions& options) {
  if (!options.self_file) return;
  std::string name;
  if (const std::string problem = SelfNameRefusal(*options.self_file, name); !problem.empty()) {
    throw PublishError("refused self file " + Shown(*options.self_file) + ": " + problem);
  }
  if (options.allow_unstamped_self) return;
  if (const std::string problem = SelfStampRefusal(*options.self_file); !problem.empty()) {
    throw PublishError("refused self file " + Shown(*options.self_file) + ": " + problem +
                       " (give --allow-unstamped-self to list it all the same)");
  }
}

Job SelfJob(const PublishOptions& options, const PreviousManifest& previous) {
  std::string name;
  if (const std::string problem = SelfNameRefusal(*options.self_file, name); !problem.empty()) {
    throw PublishError("refused self file " + Shown(*options.self_file) + ": " + problem);
  }
  Job job;
  job.source = *options.self_file;
  job.target = options.out_folder / options.self_file->filename();
  job.target += ".bz2";
  if (previous.self.path == os::Utf8ToUtf16(name)) job.previous = &previous.self;
  job.may_store = false;
  job.entry.path = name;
  return job;
}

Job ClientJob(const ClientFile& file, const PublishOptions& options,
              const PreviousManifest& previous) {
  Job job;
  job.source = file.source;
  std::u16string relative = file.path;
  for (char16_t& c : relative) {
    if (c == u'\\') c = u'/';
  }
  job.target = options.out_folder / fs::path(relative);
  job.target += ".bz2";
  if (auto found = previous.by_path.find(file.path); found != previous.by_path.end()) {
    job.previous = found->second;
  }
  if (auto found = previous.store.find(file.path); found != previous.store.end()) {
    job.previous_store = found->second;
  }
  job.entry.path = file.utf8;
  job.entry.critical = MatchesAny(options.critical_patterns, file.path);
  job.entry.once = MatchesAny(options.once_patterns, file.path);
  return job;
}

void WriteReplacing(const fs::path& file, const std::string& text) {
  const fs::path temporary = TemporaryNameIn(file.parent_path());
  os::WriteWholeFile(temporary.u16string(), text);
  fs::rename(temporary, file);
}

// The signature goes first: a launcher that fetches between the two renames sees a pair that
// does not match and refuses that run; it never installs from a list the key did not sign.
void WriteManifest(const fs::path& out_folder, const std::string& text,
                   const std::optional<SigningKey>& key) {
  const fs::path signature = out_folder / "files.xml.sig";
  if (key) {
    WriteReplacing(signature, key->Sign(text));
  } else {
    fs::remove(signature);
  }
  WriteReplacing(out_folder / "files.xml", text);
}

}  // namespace

PublishSummary Publish(const PublishOptions& options) {
  CheckFolders(options);
  CheckSignatureKept(options);
  CheckSelfFile(options);
  std::optional<SigningKey> key;
  if (options.sign_key) key = SigningKey::FromPemFile(*options.sign_key);
  fs::create_directories(options.out_folder);
  const PreviousManifest previous = ReadPreviousManifest(options.out_folder, options.store);
  const Timestamp run_stamp = RunTimestamp(previous.entries);
  PublishSummary summary;
  summary.number =
      ListNumber(previous, TrustedPreviousNumber(previous, options.out_folder, key, summary),
                 options, summary);

  std::optional<Job> self;
  if (options.self_file) self = SelfJob(options, previous);
  std::vector<Job> jobs;
  for (const ClientFile& file : InLauncherOrder(ListClientFiles(options.client_folder))) {
    if (self && os::CompareIgnoringCase(file.path, os::Utf8ToUtf16(self->entry.path)) == 0) {
      summary.notes.push_back("\"" + file.utf8 +
                              "\" is the self entry's name; it is listed "
                              "only as the self entry");
      continue;
    }
    jobs.push_back(ClientJob(file, options, previous));
  }

  AddUnmatched("--critical", options.critical_patterns, jobs, summary.unmatched_patterns);
  AddUnmatched("--once", options.once_patterns, jobs, summary.unmatched_patterns);

  std::vector<Job*> work;
  for (Job& job : jobs) work.push_back(&job);
  if (self) work.push_back(&*self);
  const unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  summary.compressed = RunJobs(work, std::max(1u, threads), run_stamp,
                               options.store ? &options.out_folder : nullptr);
  summary.entries = jobs.size();
  summary.kept = work.size() - summary.compressed;

  std::vector<ManifestEntry> entries;
  for (const Job& job : jobs) {
    entries.push_back(job.entry);
    summary.stored += job.entry.store ? 1 : 0;
    summary.store_written += job.store_written ? 1 : 0;
    if (!job.store_warning.empty()) summary.warnings.push_back(job.store_warning);
  }
  WriteManifest(
      options.out_folder,
      ManifestText(summary.number, self ? std::optional(self->entry) : std::nullopt, entries), key);
  summary.signed_list = key.has_value();
  return summary;
}

}  // namespace publish
