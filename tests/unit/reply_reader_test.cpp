// The one reader of replies and its chain of stages, fed by hand: how a stream ends or fails, and
// how a reply is walked over a slice of a work list. Files and transfers are not involved.
#include "core/reply_reader.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/md5_digest.h"
#include "core/stream_chain.h"
#include "support/client_fixture.h"

namespace {

Digest Md5Of(const std::string& content) {
  Md5 md5;
  Digest digest{};
  EXPECT_TRUE(md5.Start() && md5.Update(content.data(), content.size()) && md5.Finish(digest));
  return digest;
}

class KeptSink final : public StreamSink {
 public:
  void Write(std::span<const uint8_t> bytes) override {
    if (failing) throw os::SystemError(u"kept", 112);
    kept.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::string kept;
  bool failing = false;
};

// Feeds the piece to a begun chain in pieces of `step` bytes until it stops needing more.
StreamFeed FeedInPieces(StreamChain& chain, const std::string& bytes, size_t step, size_t& taken) {
  taken = 0;
  StreamFeed fed{StreamStep::NeedsMore, 0};
  while (taken < bytes.size()) {
    fed = chain.Feed(bytes.data() + taken, std::min(step, bytes.size() - taken));
    taken += fed.consumed;
    if (fed.step != StreamStep::NeedsMore) break;
  }
  return fed;
}

TEST(StreamChain, EachStepOfAStream) {
  const std::string content = Incompressible(200'000, 1);
  const std::string stream = Compressed(content);
  std::string broken = stream;
  broken[broken.size() / 2] = static_cast<char>(broken[broken.size() / 2] ^ 0x55);
  const struct {
    const char* name;
    std::string reply;
    uint64_t bound;
    bool failingSink;
    StreamStep step;
    size_t taken;  // bytes of the reply the stream took
  } cases[] = {
      {"a whole stream", stream, stream.size(), false, StreamStep::Ended, stream.size()},
      {"bytes after it are left", stream + "next", stream.size() + 4, false, StreamStep::Ended,
       stream.size()},
      {"a text where it had to begin", "Missing a.txt.bz2", 1000, false, StreamStep::NotAStream, 0},
      {"a corrupt block", broken, broken.size(), false, StreamStep::Broken, 0},
      {"longer than its bound", stream, stream.size() - 1, false, StreamStep::PastSize,
       stream.size() - 1},
      {"a sink that fails", stream, stream.size(), true, StreamStep::WriteFailed, 0},
      {"a reply that ends inside it", stream.substr(0, 1000), stream.size(), false,
       StreamStep::NeedsMore, 1000},
  };
  for (const auto& c : cases) {
    for (const size_t step : {size_t{1} << 20, size_t{777}, size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      if (step == 1 && c.reply.size() > 10'000 && c.step != StreamStep::Ended) continue;
      StreamChain chain;
      KeptSink sink;
      sink.failing = c.failingSink;
      ASSERT_TRUE(chain.Start(c.bound, sink));
      size_t taken = 0;
      const StreamFeed fed = FeedInPieces(chain, c.reply, step, taken);
      EXPECT_EQ(fed.step, c.step);
      if (c.step == StreamStep::Ended || c.step == StreamStep::PastSize ||
          c.step == StreamStep::NeedsMore || c.step == StreamStep::NotAStream) {
        EXPECT_EQ(taken, c.taken);
      }
      if (c.step == StreamStep::Ended) {
        EXPECT_EQ(sink.kept, content);
        EXPECT_EQ(chain.StreamDigest(), Md5Of(content));
        EXPECT_EQ(chain.Consumed(), stream.size());
      }
      if (c.step == StreamStep::WriteFailed) {
        ASSERT_TRUE(chain.WriteError().has_value());
        EXPECT_EQ(chain.WriteError()->Code(), 112u);
        EXPECT_GT(chain.FailedWriteLength(), 0u);
      }
      if (c.step == StreamStep::Broken) {
        EXPECT_LT(chain.BzResult(), 0);
      }
    }
  }
}

// A stream that decodes to far more than its few compressed bytes is stopped at its decoded
// bound, before it is written on: a bzip2 bomb costs the bound, not the whole stream.
TEST(StreamChain, StopsAStreamAtItsDecodedBound) {
  const std::string zeros = Compressed(std::string(20 << 20, '\0'));
  ASSERT_LT(zeros.size(), 20'000u);
  StreamChain chain;
  KeptSink sink;
  ASSERT_TRUE(chain.Start(zeros.size(), sink, 1 << 20));
  const StreamFeed fed = chain.Feed(zeros.data(), zeros.size());
  EXPECT_EQ(fed.step, StreamStep::TooLarge);
  EXPECT_GT(sink.kept.size(), size_t{1} << 20);
  EXPECT_LE(sink.kept.size(), (size_t{1} << 20) + 65'536);  // one output buffer past it at most
  EXPECT_EQ(chain.Decoded(), sink.kept.size());
}

// Records what the reader tells; refuses a chosen entry's sink or its end.
class Recorder final : public ReplyObserver {
 public:
  StreamSink* StreamStarted(size_t index) override {
    events.push_back("start " + std::to_string(index));
    if (index == refuseStart) return nullptr;
    sinks[index].kept.clear();
    return &sinks[index];
  }
  bool EntryDone(size_t index, const Digest& digest, uint64_t length) override {
    events.push_back("done " + std::to_string(index) + " " + std::to_string(length));
    digests.push_back(digest);
    return index != refuseDone;
  }

  std::vector<std::string> events;
  std::vector<Digest> digests;
  KeptSink sinks[8];
  size_t refuseStart = SIZE_MAX;
  size_t refuseDone = SIZE_MAX;
};

struct Slice {
  std::vector<std::string> contents;
  std::vector<File> files;
  std::string reply;
};

// Entries a, b (size 0: no stream), c, d with their streams back to back.
Slice FourEntries() {
  Slice slice;
  slice.contents = {Incompressible(5'000, 1), "", Incompressible(70'000, 2), "d"};
  for (const std::string& content : slice.contents) {
    File file;
    file.path = u"f";
    file.hash = Md5Of(content);
    file.size = content.empty() ? 0 : static_cast<int64_t>(Compressed(content).size());
    if (!content.empty()) slice.reply += Compressed(content);
    slice.files.push_back(file);
  }
  return slice;
}

ReplyRead ReadInPieces(ReplyReader& reader, const std::string& reply, size_t step) {
  ReplyRead read{ReplyStop::None, 0};
  for (size_t at = 0; at < reply.size() && read.stop == ReplyStop::None; at += step) {
    read = reader.Read(reply.data() + at, std::min(step, reply.size() - at));
  }
  return read;
}

TEST(ReplyReader, WalksTheSliceOneStreamPerEntryInAnyPieces) {
  const Slice slice = FourEntries();
  for (const size_t step : {size_t{1}, size_t{100}, size_t{4096}, slice.reply.size()}) {
    SCOPED_TRACE(step);
    Recorder recorder;
    ReplyReader reader(slice.files, 0, 4, {}, recorder);
    EXPECT_EQ(ReadInPieces(reader, slice.reply, step).stop, ReplyStop::None);
    EXPECT_TRUE(reader.AtEnd());
    // The first sink is asked for with the first byte, each later one as the stream before
    // it ends; the entry of size 0 has none.
    const std::vector<std::string> expected = {
        "start 0", "done 0 " + std::to_string(slice.files[0].size),
        "start 2", "done 2 " + std::to_string(slice.files[2].size),
        "start 3", "done 3 " + std::to_string(slice.files[3].size)};
    EXPECT_EQ(recorder.events, expected);
    EXPECT_EQ(recorder.sinks[0].kept, slice.contents[0]);
    EXPECT_EQ(recorder.sinks[2].kept, slice.contents[2]);
    EXPECT_EQ(recorder.digests.back(), slice.files[3].hash);
  }
}

TEST(ReplyReader, StopsWhereTheReplyLeavesTheSlice) {
  const Slice slice = FourEntries();
  {
    SCOPED_TRACE("a reply that ends with a stream: the next entry's sink is asked for already");
    Recorder recorder;
    ReplyReader reader(slice.files, 0, 4, {}, recorder);
    const std::string first = Compressed(slice.contents[0]);
    EXPECT_EQ(reader.Read(first.data(), first.size()).stop, ReplyStop::None);
    EXPECT_EQ(recorder.events.back(), "start 2");
  }
  {
    SCOPED_TRACE("bytes after the slice's last stream");
    Recorder recorder;
    ReplyReader reader(slice.files, 0, 2, {}, recorder);
    const size_t first = Compressed(slice.contents[0]).size();
    const ReplyRead read = reader.Read(slice.reply.data(), slice.reply.size());
    EXPECT_EQ(read.stop, ReplyStop::TrailingBytes);
    EXPECT_EQ(read.at, first);
  }
  {
    SCOPED_TRACE("a text where the second stream had to begin, then the stream");
    Recorder recorder;
    ReplyReader reader(slice.files, 2, 4, {}, recorder);
    const std::string text = "Missing c.bz2";
    const ReplyRead read = reader.Read(text.data(), text.size());
    EXPECT_EQ(read.stop, ReplyStop::NotAStream);
    EXPECT_EQ(read.at, 0u);
    EXPECT_TRUE(reader.HasSink());  // kept for the next reply
    const std::string rest = slice.reply.substr(Compressed(slice.contents[0]).size());
    EXPECT_EQ(reader.Read(rest.data(), rest.size()).stop, ReplyStop::None);
    EXPECT_EQ(recorder.events.front(), "start 2");
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "start 2"), 1);
    EXPECT_EQ(recorder.sinks[2].kept, slice.contents[2]);
  }
  {
    SCOPED_TRACE("the observer refuses the next entry's sink");
    Recorder recorder;
    recorder.refuseStart = 2;
    ReplyReader reader(slice.files, 0, 4, {}, recorder);
    const ReplyRead read = reader.Read(slice.reply.data(), slice.reply.size());
    EXPECT_EQ(read.stop, ReplyStop::Refused);
    EXPECT_EQ(read.at, Compressed(slice.contents[0]).size());  // right after the first stream
  }
  {
    SCOPED_TRACE("a stream begun again after a cut reply");
    Recorder recorder;
    ReplyReader reader(slice.files, 2, 4, {}, recorder);
    const std::string stream = Compressed(slice.contents[2]);
    EXPECT_EQ(reader.Read(stream.data(), 3000).stop, ReplyStop::None);
    EXPECT_EQ(reader.ConsumedInStream(), 3000u);
    ASSERT_TRUE(reader.Restart());
    EXPECT_EQ(reader.ConsumedInStream(), 0u);
    EXPECT_EQ(reader.Read(stream.data(), stream.size()).stop, ReplyStop::None);
    EXPECT_EQ(recorder.sinks[2].kept, slice.contents[2]);  // the first part not kept twice
  }
}

TEST(ReplyReader, BoundsEachStreamByItsEntrysSize) {
  Slice slice = FourEntries();
  slice.files[0].size -= 1;
  Recorder recorder;
  ReplyReader reader(slice.files, 0, 4, {}, recorder);
  EXPECT_EQ(reader.Read(slice.reply.data(), slice.reply.size()).stop, ReplyStop::PastSize);
  EXPECT_FALSE(reader.HasSink());
  // With slack, as the check of a server reads, the same stream ends with its true length.
  Recorder slack_recorder;
  ReplyReader slack(slice.files, 0, 4, {.unsized = 0, .slack = 100}, slack_recorder);
  EXPECT_EQ(slack.Read(slice.reply.data(), slice.reply.size()).stop, ReplyStop::None);
  EXPECT_EQ(slack_recorder.events[1], "done 0 " + std::to_string(slice.files[0].size + 1));
}

}  // namespace
