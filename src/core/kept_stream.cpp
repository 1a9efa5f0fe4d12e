#include "core/kept_stream.h"

#include <charconv>

#include "core/md5_digest.h"
#include "os/replacement_file.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace {

// Kept bytes are written in pieces of this size: a few calls a second on a fast line, and a
// kill loses at most this much.
constexpr size_t kWritePiece = size_t{1} << 20;
// A record is a few lines; anything longer is not one.
constexpr size_t kRecordLimit = 8192;

constexpr char kHexDigits[] = "0123456789abcdef";

std::string HexOf(const uint8_t* bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i != length; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 15];
  }
  return text;
}

std::optional<Digest> DigestOf(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Digest digest{};
  for (size_t i = 0; i != digest.size(); ++i) {
    const auto [end, error] =
        std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, digest[i], 16);
    if (error != std::errc() || end != text.data() + 2 * i + 2) return std::nullopt;
  }
  return digest;
}

// A value of a record line holds no line break: an address or a validator with one cannot be
// recorded, and its bytes are then not kept.
bool Recordable(std::string_view value) { return value.find_first_of("\r\n") == value.npos; }

// The name part both files share: the MD5 of the target's name, so that a name of any length
// gives a short one.
std::u16string NameKey(std::u16string_view target_name) {
  const std::string name = os::Utf16ToUtf8(target_name);
  Md5 md5;
  Digest digest{};
  if (!md5.Start() || !md5.Update(name.data(), name.size()) || !md5.Finish(digest)) return {};
  return os::Utf8ToUtf16(HexOf(digest.data(), digest.size()));
}

std::string ReadPrefix(os::FileHandle& file, uint64_t limit) {
  std::string bytes(static_cast<size_t>(limit), '\0');
  size_t filled = 0;
  while (filled < bytes.size()) {
    const size_t read = file.Read(
        std::span(reinterpret_cast<uint8_t*>(bytes.data()) + filled, bytes.size() - filled));
    if (read == 0) break;
    filled += read;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string KeptStreamRecordText(const KeptStreamRecord& record) {
  return "address " + record.address + "\ndigest " +
         HexOf(record.digest.data(), record.digest.size()) + "\nsize " +
         std::to_string(record.size) + "\nlist " + record.list + "\nvalidator " + record.validator +
         "\n";
}

std::optional<KeptStreamRecord> ParseKeptStreamRecord(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"address", "digest", "size", "list", "validator"};
  std::string_view values[std::size(kKeys)];
  for (size_t line = 0; line != std::size(kKeys); ++line) {
    const size_t end = text.find('\n');
    if (end == text.npos) return std::nullopt;
    const std::string_view whole = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!whole.starts_with(kKeys[line]) || whole.size() <= kKeys[line].size() ||
        whole[kKeys[line].size()] != ' ') {
      return std::nullopt;
    }
    values[line] = whole.substr(kKeys[line].size() + 1);
  }
  if (!text.empty()) return std::nullopt;
  KeptStreamRecord record;
  record.address = values[0];
  const std::optional<Digest> digest = DigestOf(values[1]);
  if (!digest) return std::nullopt;
  record.digest = *digest;
  const auto [end, error] =
      std::from_chars(values[2].data(), values[2].data() + values[2].size(), record.size);
  if (error != std::errc() || end != values[2].data() + values[2].size() || record.size < 0) {
    return std::nullopt;
  }
  record.list = values[3];
  record.validator = values[4];
  return record;
}

std::u16string KeptStreamName(std::u16string_view target_name) {
  return u"~download.kept." + NameKey(target_name) + u".bz2";
}

std::u16string KeptRecordName(std::u16string_view target_name) {
  return u"~download.kept." + NameKey(target_name) + u".txt";
}

KeptStream::KeptStream(std::shared_ptr<const os::FolderHandle> folder,
                       std::u16string_view target_name, std::u16string target,
                       KeptStreamRecord expected)
    : folder_(std::move(folder)),
      streamName_(KeptStreamName(target_name)),
      recordName_(KeptRecordName(target_name)),
      target_(std::move(target)),
      record_(std::move(expected)) {}

KeptStream::~KeptStream() {
  try {
    Flush();
  } catch (...) {
    // Out of memory while ending: the bytes written so far stay.
  }
}

std::vector<uint8_t> KeptStream::TakeEarlierBytes(uint64_t limit) {
  try {
    if (folder_->KindOf(recordName_) != os::PathKind::File ||
        folder_->KindOf(streamName_) != os::PathKind::File) {
      Discard();
      return {};
    }
    os::FileHandle record_file = folder_->OpenExistingFile(recordName_, target_);
    const std::optional<KeptStreamRecord> record =
        ParseKeptStreamRecord(ReadPrefix(record_file, kRecordLimit));
    record_file.Close();
    if (!record || !record->SameStream(record_) || record->validator.empty()) {
      Discard();
      return {};
    }
    os::FileHandle stream = folder_->OpenExistingFile(streamName_, target_);
    const std::string bytes = ReadPrefix(stream, limit);
    if (bytes.empty() || stream.Size() > limit) {
      stream.Close();
      Discard();
      return {};
    }
    record_.validator = record->validator;
    file_.emplace(std::move(stream));  // at its end: the next bytes follow the kept ones
    keeping_ = true;
    return {bytes.begin(), bytes.end()};
  } catch (const os::SystemError&) {
    Discard();
    return {};
  }
}

void KeptStream::StartOver(std::string validator) {
  held_.clear();
  file_.reset();
  record_.validator = std::move(validator);
  keeping_ = false;
  folder_->RemoveFileQuietly(streamName_);
  if (record_.validator.empty() || !Recordable(record_.validator) || !Recordable(record_.address)) {
    folder_->RemoveFileQuietly(recordName_);
    return;  // a reply the server cannot be asked to continue
  }
  try {
    file_.emplace(folder_->CreateNewFile(streamName_, target_));
    WriteRecord();
    keeping_ = true;
  } catch (const os::SystemError&) {
    StopKeeping();
  }
}

void KeptStream::Append(const char* data, size_t length) {
  if (!keeping_) return;
  held_.insert(held_.end(), data, data + length);
  if (held_.size() >= kWritePiece) Flush();
}

void KeptStream::Flush() {
  if (!keeping_ || held_.empty()) return;
  try {
    file_->Write(held_);
    held_.clear();
  } catch (const os::SystemError&) {
    StopKeeping();  // a full disk: what was written stays a valid prefix
  }
}

void KeptStream::Discard() {
  held_.clear();
  file_.reset();
  keeping_ = false;
  folder_->RemoveFileQuietly(streamName_);
  folder_->RemoveFileQuietly(recordName_);
}

void KeptStream::WriteRecord() {
  const std::string text = KeptStreamRecordText(record_);
  os::ReplaceWholeFile(folder_, recordName_, target_, text);
}

void KeptStream::StopKeeping() {
  held_.clear();
  keeping_ = false;
  file_.reset();
}
