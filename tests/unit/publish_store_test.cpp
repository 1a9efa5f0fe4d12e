// publish --store: the content store beside the classic layout.
#include <zstd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "core/store_index.h"
#include "core/store_reference.h"
#include "core/update_signature.h"
#include "os/file.h"
#include "publish/command_line.h"
#include "publish/publish.h"
#include "support/noise.h"
#include "support/scripted_dialogs.h"
#include "support/signing_keys.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) { return os::ReadWholeFile(path.u16string()); }

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  os::WriteWholeFile(path.u16string(), bytes);
}

// Every file under the folder with its bytes, by relative path.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file())
      files[fs::relative(item.path(), folder).string()] = Read(item.path());
  }
  return files;
}

// The file the pack and the index of a reference make, each chunk checked against its name.
std::string Reassembled(const fs::path& out, const StoreReference& reference) {
  const std::string index_bytes = Read(out / StoreFilePath(reference.index, StoreFileKind::Index));
  EXPECT_EQ(index_bytes.size(), reference.index_size);
  const StoreIndexResult read = ReadNamedStoreIndex(Bytes(index_bytes), reference.index);
  if (!read) return "(index refused: " + read.refusal + ")";
  const std::string pack = Read(out / StoreFilePath(reference.pack, StoreFileKind::Pack));
  EXPECT_EQ(pack.size(), reference.pack_size);
  EXPECT_EQ(Sha256(Bytes(pack)), reference.pack);
  std::string file;
  for (const StoreChunk& chunk : read.index->chunks) {
    std::string bytes(chunk.length, '\0');
    const size_t made = ZSTD_decompress(bytes.data(), bytes.size(), pack.data() + chunk.pack_offset,
                                        chunk.packed_length);
    EXPECT_EQ(made, chunk.length);
    EXPECT_EQ(Sha256(Bytes(bytes)), chunk.sha256);
    file += bytes;
  }
  EXPECT_EQ(Sha256(Bytes(file)), read.index->file_sha256);
  return file;
}

class PublishStoreTest : public testing::Test {
 protected:
  PublishStoreTest() {
    client_ = fs::path(folder_.Path()) / "client";
    out_ = fs::path(folder_.Path()) / "out";
    Write(client_ / "data" / "big.pak", Noise(1, 10 << 20));
    Write(client_ / "small.txt", "a small file goes in a batch");
    Write(client_ / "launcher.exe", Noise(2, 10 << 20));
  }

  publish::PublishSummary Publish(bool store, const fs::path& out) {
    publish::PublishOptions options;
    options.client_folder = client_;
    options.out_folder = out;
    options.store = store;
    options.self_file = client_ / "launcher.exe";
    options.allow_unstamped_self = true;
    return publish::Publish(options);
  }

  std::unordered_map<std::u16string, StoreReference> References() const {
    return StoreReferencesOfList(Read(out_ / "files.xml"));
  }

  ScriptedDialogs dialogs_;
  TempFolder folder_;
  fs::path client_, out_;
};

// Only files that travel alone get a store version; the self entry never does. The classic
// streams are those a publish without the store writes, and that one writes nothing of it.
TEST_F(PublishStoreTest, LargeFilesGetAStoreVersionBesideTheClassicLayout) {
  const publish::PublishSummary summary = Publish(true, out_);
  EXPECT_EQ(summary.stored, 1u);
  EXPECT_EQ(summary.store_written, 1u);
  const auto references = References();
  ASSERT_EQ(references.size(), 1u);
  ASSERT_TRUE(references.count(u"data\\big.pak"));
  EXPECT_EQ(Reassembled(out_, references.at(u"data\\big.pak")), Read(client_ / "data" / "big.pak"));

  const fs::path classic = fs::path(folder_.Path()) / "classic";
  const publish::PublishSummary without = Publish(false, classic);
  EXPECT_EQ(without.stored, 0u);
  EXPECT_FALSE(fs::exists(classic / "store"));
  EXPECT_EQ(Read(classic / "files.xml").find("store-"), std::string::npos);
  // The lists differ in the store attributes and in what the clock gives, nothing else.
  const std::regex store_or_clock(R"( (store-[a-z-]+|timestamp|number)="[^"]*")");
  EXPECT_EQ(std::regex_replace(Read(out_ / "files.xml"), store_or_clock, ""),
            std::regex_replace(Read(classic / "files.xml"), store_or_clock, ""));
  std::map<std::string, std::string> streams = Tree(out_);
  std::erase_if(streams, [](const auto& file) { return file.first.starts_with("store"); });
  streams.erase("files.xml");
  std::map<std::string, std::string> classic_streams = Tree(classic);
  classic_streams.erase("files.xml");
  EXPECT_EQ(streams, classic_streams);
}

// A publish again reuses what is there; a change makes a new version and leaves the old one.
TEST_F(PublishStoreTest, UnchangedFilesKeepTheirVersionAndAChangeAddsANewOne) {
  Publish(true, out_);
  const StoreReference first = References().at(u"data\\big.pak");
  const auto first_tree = Tree(out_ / "store");

  const publish::PublishSummary again = Publish(true, out_);
  EXPECT_EQ(again.stored, 1u);
  EXPECT_EQ(again.store_written, 0u);
  EXPECT_EQ(References().at(u"data\\big.pak"), first);
  EXPECT_EQ(Tree(out_ / "store"), first_tree);

  // A store file gone since: the version is made again, under the same names.
  fs::remove(out_ / StoreFilePath(first.index, StoreFileKind::Index));
  EXPECT_EQ(Publish(true, out_).store_written, 1u);
  EXPECT_EQ(Tree(out_ / "store"), first_tree);

  const std::string original = Read(client_ / "data" / "big.pak");
  std::string changed = original;
  changed.replace(5 << 20, 1000, Noise(3, 1000));
  Write(client_ / "data" / "big.pak", changed);
  EXPECT_EQ(Publish(true, out_).store_written, 1u);
  const StoreReference second = References().at(u"data\\big.pak");
  EXPECT_NE(second.index, first.index);
  EXPECT_EQ(Reassembled(out_, second), changed);
  EXPECT_EQ(Reassembled(out_, first), original);
  // The old version's files stay for the players who still read the previous list.
  for (const auto& [path, bytes] : first_tree) EXPECT_EQ(Read(out_ / "store" / path), bytes);
  // Nothing but the named files: no temporary file is left behind.
  for (const auto& [path, bytes] : Tree(out_ / "store")) {
    EXPECT_TRUE(path.ends_with(".idx") || path.ends_with(".pack")) << path;
  }
}

// The signature is over the list's bytes, the store attributes among them.
TEST_F(PublishStoreTest, TheSignatureCoversTheStoreAttributes) {
  const TestKeyPair keys;
  Write(fs::path(folder_.Path()) / "private.pem", keys.PrivatePem());
  publish::PublishOptions options;
  options.client_folder = client_;
  options.out_folder = out_;
  options.store = true;
  options.sign_key = fs::path(folder_.Path()) / "private.pem";
  publish::Publish(options);
  const std::optional<PublicKey> key = PublicKey::FromPem(keys.PublicPem());
  ASSERT_TRUE(key);
  const std::string list = Read(out_ / "files.xml"), signature = Read(out_ / "files.xml.sig");
  ASSERT_NE(list.find("store-index=\""), std::string::npos);
  EXPECT_EQ(CheckListSignature(*key, list, signature), ListTrust::Trusted);
  std::string other = list;
  const size_t at = other.find("store-pack=\"") + 12;
  other[at] = other[at] == '0' ? '1' : '0';
  EXPECT_EQ(CheckListSignature(*key, other, signature), ListTrust::SignatureWrong);
}

TEST_F(PublishStoreTest, TheCommandLineSaysWhatWentIntoTheStore) {
  std::ostringstream out, err;
  const int code = publish::RunPublish({"--store", client_.string(), out_.string()}, out, err);
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_NE(out.str().find("; 2 in the store (2 written, 0 unchanged); list number"),
            std::string::npos)
      << out.str();
  std::ostringstream help, ignored;
  publish::RunPublish({"--help"}, help, ignored);
  EXPECT_NE(help.str().find("--store"), std::string::npos);
}

}  // namespace
