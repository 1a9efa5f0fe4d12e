#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_entry.h"
#include "os/file.h"
#include "os/folder_handle.h"

// The compressed bytes of a large file's stream, kept as they arrive beside its staging file, so
// that a transfer cut by a dropped line, a close or a kill goes on from where it stopped instead
// of from the stream's first byte: the kept bytes are decoded again and the rest is asked for
// from the server (a byte range that holds only while the server's file is the one the bytes
// came from). A small record beside them says what they are a prefix of.

// What kept bytes belong to: the address they came from (without any user name and password),
// the entry's digest and size, the list that named it (its number, or its digest), and the
// server's validator of the file (its ETag, else its Last-Modified; empty when it sent neither).
struct KeptStreamRecord {
  std::string address;
  Digest digest{};
  int64_t size = 0;
  std::string list;
  std::string validator;

  // Whether kept bytes of `other` may continue this one: everything but the validator, which
  // only the server can judge, must be the same.
  bool SameStream(const KeptStreamRecord& other) const {
    return address == other.address && digest == other.digest && size == other.size &&
           list == other.list;
  }
};

// The record as its file holds it: one "key value" line each; and read back, none when the text
// has another form (a line missing, an unknown key, a digest or size that does not parse).
std::string KeptStreamRecordText(const KeptStreamRecord& record);
std::optional<KeptStreamRecord> ParseKeptStreamRecord(std::string_view text);

// The names of the kept bytes and of their record for a target name in its folder: of the
// reserved "~download." namespace, and short whatever the target's length.
std::u16string KeptStreamName(std::u16string_view target_name);
std::u16string KeptRecordName(std::u16string_view target_name);

// The kept bytes of one entry's stream in its target's folder. Bytes are written in large
// pieces: a kill loses at most the last piece, which the next start asks for again.
class KeptStream {
 public:
  // `target`: the path the player knows the target by (for errors); `expected`: what the bytes
  // must belong to, its validator left empty.
  KeptStream(std::shared_ptr<const os::FolderHandle> folder, std::u16string_view target_name,
             std::u16string target, KeptStreamRecord expected);
  ~KeptStream();
  KeptStream(const KeptStream&) = delete;
  KeptStream& operator=(const KeptStream&) = delete;

  // The bytes an earlier attempt kept for the same stream, at most `limit` of them, in order;
  // empty (and whatever stood there removed) when there are none or their record names another
  // stream. The validator they were fetched under is Validator() afterwards.
  std::vector<uint8_t> TakeEarlierBytes(uint64_t limit);
  const std::string& Validator() const { return record_.validator; }

  // The reply now being received is the stream from its first byte (nothing kept before it),
  // under this validator; or it continues the kept bytes (the validator stays).
  void StartOver(std::string validator);
  // Keeps the next bytes of the stream. Failing writes only end the keeping, never the
  // transfer: the bytes are an aid for a later attempt.
  void Append(const char* data, size_t length);
  // Writes what is held: the bytes are complete up to the stream's position.
  void Flush();
  // The stream ended, or its bytes are of no use: the kept bytes and their record go.
  void Discard();

 private:
  void WriteRecord();
  void StopKeeping();

  std::shared_ptr<const os::FolderHandle> folder_;
  std::u16string streamName_;
  std::u16string recordName_;
  std::u16string target_;
  KeptStreamRecord record_;
  std::optional<os::FileHandle> file_;  // open for appending while bytes are kept
  std::vector<uint8_t> held_;
  bool keeping_ = false;
};
