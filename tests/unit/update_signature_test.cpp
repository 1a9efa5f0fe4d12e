// Signed update lists: the key and signature readers, and the update worker with a public key
// against a real server on loopback.
#include "core/update_signature.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/builtin_texts.h"
#include "core/downloader_thread.h"
#include "os/file.h"
#include "os/unicode.h"
#include "support/current_folder.h"
#include "support/log_recorder.h"
#include "support/signing_keys.h"
#include "support/temp_folder.h"
#include "support/test_server.h"
#include "support/worker_harness.h"

namespace {

constexpr char kList[] =
    "<files>\n<normal path=\"data\\x.bin\" size=\"500\" hash=\"900150983cd24fb0d6963f7d28e17f72\" "
    "timestamp=\"41d0000000000000\"/>\n</files>\n";
constexpr uint64_t kListTimestamp = 0x41D0000000000000;

std::string OneByteChanged(std::string text, size_t at) {
  text[at] = static_cast<char>(text[at] ^ 0x01);
  return text;
}

TEST(PublicKeyReading, OnlyAnEd25519PublicKeyInPemFormIsTaken) {
  const TestKeyPair ed25519;
  EXPECT_TRUE(PublicKey::FromPem(ed25519.PublicPem()));
  const std::string pem = ed25519.PublicPem();
  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"empty", ""},
      {"the private key", ed25519.PrivatePem()},
      {"an RSA key", TestKeyPair("RSA").PublicPem()},
      {"an EC key", TestKeyPair("EC").PublicPem()},
      {"cut short", pem.substr(0, pem.size() / 2)},
      {"a changed base64 letter", OneByteChanged(pem, 30)},
      {"not PEM",
       "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl"},
  };
  for (const auto& c : refused) EXPECT_FALSE(PublicKey::FromPem(c.text)) << c.what;
}

TEST(PublicKeyReading, TheFingerprintIsTheOneOpensslShowsForTheKey) {
  const TestKeyPair keys;
  const TempFolder folder;
  const std::string file = std::filesystem::path(folder.File(u"public.pem")).string();
  os::WriteWholeFile(folder.File(u"public.pem"), keys.PublicPem());
  const std::string command =
      "openssl pkey -pubin -in '" + file + "' -outform DER | sha256sum | cut -d' ' -f1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  std::string expected = line;
  expected.erase(expected.find_last_not_of('\n') + 1);
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_EQ(PublicKey::FromPem(keys.PublicPem())->Fingerprint(), "SHA256:" + expected);
}

TEST(ListSignature, OnlyTheKeysSignatureOverTheExactBytesIsTrusted) {
  const TestKeyPair publisher, other;
  const std::optional<PublicKey> key = PublicKey::FromPem(publisher.PublicPem());
  ASSERT_TRUE(key);
  const std::string list = kList;
  const std::string signature = publisher.Sign(list);
  const std::string previous_list = "<files>\n</files>\n";
  const struct {
    const char* what;
    std::string list;
    std::optional<std::string> signature;
    ListTrust expected;
  } cases[] = {
      {"signed", list, signature, ListTrust::Trusted},
      {"one byte of the list changed", OneByteChanged(list, 40), signature,
       ListTrust::SignatureWrong},
      {"a byte added to the list", list + "\n", signature, ListTrust::SignatureWrong},
      {"one bit of the signature changed", list, OneByteChanged(signature, 10),
       ListTrust::SignatureWrong},
      {"signed by another key", list, other.Sign(list), ListTrust::SignatureWrong},
      {"the previous list's signature", list, publisher.Sign(previous_list),
       ListTrust::SignatureWrong},
      {"no signature", list, std::nullopt, ListTrust::SignatureMissing},
      {"empty", list, std::string(), ListTrust::SignatureMalformed},
      {"63 bytes", list, signature.substr(0, 63), ListTrust::SignatureMalformed},
      {"a line break after it", list, signature + "\n", ListTrust::SignatureMalformed},
      {"as hexadecimal text", list, Hex(signature), ListTrust::SignatureMalformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckListSignature(*key, c.list, c.signature), c.expected) << c.what;
  }
}

std::string Routes(const std::string& list, const std::optional<std::string>& signature) {
  std::string routes = R"({"/files.xml": {"body_hex": ")" + Hex(list) + "\"}";
  if (signature) routes += R"(, "/files.xml.sig": {"body_hex": ")" + Hex(*signature) + "\"}";
  return routes + "}";
}

size_t SignatureRequests(const TestServer& server) {
  size_t count = 0;
  for (const std::string& line : server.Requests()) {
    if (line.find("\"/files.xml.sig\"") != std::string::npos) ++count;
  }
  return count;
}

// A game folder that holds the list's one file as the list describes it, so that an accepted
// run has nothing to deliver.
class SignedListRun : public testing::Test {
 protected:
  SignedListRun() : current_(std::filesystem::path(folder_.Path())) {
    std::filesystem::create_directory("data");
    os::WriteWholeFile(u"data\\x.bin", "abc");
  }

  // One run with the window's stored timestamp and key; the boxes it showed.
  std::vector<MessageBoxRequest> Run(const TestServer& server, const std::string& public_key,
                                     uint64_t stored = 0) {
    ScriptedDialogs dialogs;
    window = std::make_unique<WorkerWindow>();
    window->stored = Timestamp(stored);
    DownloadSettings settings = window->Settings(Utf16(server.BaseUrl()));
    settings.publicKey = public_key;
    auto worker = MakeThread<TDownloaderThread>(true, window->stored, *window, settings);
    RunToEnd(app, *worker);
    return dialogs.Boxes();
  }

  void ExpectRefused(const std::vector<MessageBoxRequest>& boxes, const std::u16string& logged) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, kUntrustedListBox.caption);
    EXPECT_EQ(boxes[0].text, std::u16string(kUntrustedListBox.text) +
                                 u"\n\nThe launcher refused the update list: the problem is on "
                                 u"the game server's side, not on your computer. Please try "
                                 u"again later.");
    EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(window->status.Caption(), u"Could not update files");
    EXPECT_EQ(window->status.Tag(), 3);
    EXPECT_TRUE(window->start.Enabled());
    EXPECT_TRUE(window->check.Enabled());
    // The refusal is the run's last event; its summary follows.
    const std::vector<std::u16string> lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], u"update list refused: " + logged);
    const std::string summary = log.Summaries().back();
    EXPECT_TRUE(summary.starts_with("Summary: 0 files, ")) << summary;
    EXPECT_TRUE(summary.ends_with(" B fetched, 0 B resumed, 0 retries, T s, update list refused"))
        << summary;
    EXPECT_EQ(os::ReadWholeFile(u"data\\x.bin"), "abc");
    EXPECT_FALSE(std::filesystem::exists("system/data.dat"));
  }

  void ExpectAccepted(const std::vector<MessageBoxRequest>& boxes) {
    EXPECT_EQ(boxes.size(), 0u);
    EXPECT_EQ(window->status.Tag(), 7) << os::Utf16ToUtf8(window->status.Caption());
  }

  TApplication app;
  LogRecorder log;
  TempFolder folder_;
  CurrentFolder current_;
  std::unique_ptr<WorkerWindow> window;
  const TestKeyPair publisher;
  const TestKeyPair other;
};

TEST_F(SignedListRun, ASignedListIsVerifiedAndInstalled) {
  TestServer server(Routes(kList, publisher.Sign(kList)));
  ExpectAccepted(Run(server, publisher.PublicPem()));
  EXPECT_EQ(SignatureRequests(server), 1u);
  const auto lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"update list signature verified"), lines.end());
}

TEST_F(SignedListRun, AnUntrustedListIsRefusedBeforeAnyFileIsTouched) {
  const std::string signature = publisher.Sign(kList);
  const struct {
    const char* what;
    std::string routes;
    std::u16string logged;
  } cases[] = {
      {"tampered", Routes(OneByteChanged(kList, 60), signature),
       ListTrustText(ListTrust::SignatureWrong)},
      {"another key", Routes(kList, other.Sign(kList)), ListTrustText(ListTrust::SignatureWrong)},
      {"missing (404)", Routes(kList, std::nullopt), ListTrustText(ListTrust::SignatureMissing)},
      {"malformed", Routes(kList, signature.substr(1)),
       ListTrustText(ListTrust::SignatureMalformed)},
      {"far too long", Routes(kList, std::string(100000, 'x')),
       ListTrustText(ListTrust::SignatureMalformed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server(c.routes);
    // A stored timestamp of 0 would have the worker hash every file: nothing is looked at.
    ExpectRefused(Run(server, publisher.PublicPem()), c.logged);
  }
}

TEST_F(SignedListRun, AReplayedOlderListIsRefusedAndTheSameListIsNot) {
  TestServer server(Routes(kList, publisher.Sign(kList)));
  ExpectRefused(Run(server, publisher.PublicPem(), kListTimestamp + 1),
                ListTrustText(ListTrust::RolledBack));
  ExpectAccepted(Run(server, publisher.PublicPem(), kListTimestamp));
}

TEST_F(SignedListRun, AnUnreadableKeyRefusesEveryList) {
  TestServer server(Routes(kList, publisher.Sign(kList)));
  ExpectRefused(Run(server, "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"),
                ListTrustText(ListTrust::KeyUnreadable));
}

TEST_F(SignedListRun, WithoutAKeyTheSignatureIsNeverAskedFor) {
  TestServer server(Routes(kList, other.Sign(kList)));  // a signature no key would accept
  ExpectAccepted(Run(server, ""));
  EXPECT_EQ(SignatureRequests(server), 0u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
