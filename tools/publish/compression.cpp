#include "publish/compression.h"

#include <bzlib.h>
#include <memory>
#include <openssl/evp.h>
#include <span>
#include <vector>

#include "os/file.h"
#include "publish/publish_error.h"

namespace publish {
namespace {

constexpr size_t kChunkBytes = 1 << 20;

class Md5 {
 public:
  Md5() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) != 1) {
      throw PublishError("cannot start an MD5 digest");
    }
  }
  void Add(std::span<const uint8_t> bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
      throw PublishError("MD5 digest failed");
    }
  }
  Digest Finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 ||
        length != digest.size()) {
      throw PublishError("MD5 digest failed");
    }
    return digest;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// One bzip2 compression stream that hands its output to a file.
class Bzip2Writer {
 public:
  explicit Bzip2Writer(os::FileHandle& target) : target_(target), output_(kChunkBytes) {
    if (BZ2_bzCompressInit(&stream_, 9, 0, 0) != BZ_OK) {
      throw PublishError("cannot start a bzip2 stream");
    }
  }
  ~Bzip2Writer() { BZ2_bzCompressEnd(&stream_); }
  Bzip2Writer(const Bzip2Writer&) = delete;
  Bzip2Writer& operator=(const Bzip2Writer&) = delete;

  void Add(std::span<const uint8_t> bytes) { Run(bytes, BZ_RUN, BZ_RUN_OK); }
  void Finish() { Run({}, BZ_FINISH, BZ_STREAM_END); }
  int64_t Written() const { return written_; }

 private:
  // Feeds the input and drains the output until the input is used up (BZ_RUN) or the stream
  // has ended (BZ_FINISH).
  void Run(std::span<const uint8_t> bytes, int action, int done) {
    stream_.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
    stream_.avail_in = static_cast<unsigned int>(bytes.size());
    for (;;) {
      stream_.next_out = reinterpret_cast<char*>(output_.data());
      stream_.avail_out = static_cast<unsigned int>(output_.size());
      const int result = BZ2_bzCompress(&stream_, action);
      if (result != BZ_RUN_OK && result != BZ_FINISH_OK && result != BZ_STREAM_END) {
        throw PublishError("bzip2 compression failed with code " + std::to_string(result));
      }
      const size_t produced = output_.size() - stream_.avail_out;
      target_.Write(std::span(output_.data(), produced));
      written_ += static_cast<int64_t>(produced);
      if (result == done && (action == BZ_FINISH || stream_.avail_in == 0)) return;
    }
  }

  os::FileHandle& target_;
  bz_stream stream_{};
  std::vector<uint8_t> output_;
  int64_t written_ = 0;
};

// Calls `use` with each chunk of the file in order.
template <typename Use>
void ReadInChunks(const std::u16string& path, Use use) {
  os::FileHandle source(path, os::FileOpen::ExistingForReading, os::FileShare::Read);
  std::vector<uint8_t> chunk(kChunkBytes);
  for (;;) {
    const size_t got = source.Read(chunk);
    if (got > 0) use(std::span<const uint8_t>(chunk.data(), got));
    if (got < chunk.size()) return;
  }
}

}  // namespace

Digest Md5OfFile(const std::u16string& path) {
  Md5 md5;
  ReadInChunks(path, [&](std::span<const uint8_t> bytes) { md5.Add(bytes); });
  return md5.Finish();
}

CompressedFile CompressFile(const std::u16string& source, const std::u16string& target) {
  os::FileHandle output(target, os::FileOpen::CreateTruncate, os::FileShare::None);
  Md5 md5;
  Bzip2Writer bzip2(output);
  ReadInChunks(source, [&](std::span<const uint8_t> bytes) {
    md5.Add(bytes);
    bzip2.Add(bytes);
  });
  bzip2.Finish();
  output.Close();
  return {md5.Finish(), bzip2.Written()};
}

}  // namespace publish
