// The packer executable itself: its output is what TPngPack reads.
#include <sys/wait.h>

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/png_pack.h"
#include "os/file.h"
#include "os/unicode.h"
#include "support/png_fixtures.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"
#include "toolkit/headless/resource_table.h"

namespace {

class PackerTool : public testing::Test {
 protected:
  void SetUp() override {
    ClearResources();
    WriteFile(u"rgb.png", PngFile(rgb_));
    WriteFile(u"rgba.png", PngFile(rgba_));
    os::WriteWholeFile(folder_.File(u"text.png"), "not a picture");
  }
  void TearDown() override { ClearResources(); }

  void WriteFile(const std::u16string& name, const std::vector<uint8_t>& bytes) {
    os::WriteWholeFile(folder_.File(name),
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Runs packer in the temporary folder; its exit code.
  int Packer(const std::string& arguments) {
    const std::string command = "cd '" + os::Utf16ToUtf8(folder_.Path()) +
                                "' && '" PACKER_PATH "' " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<uint8_t> Output(const std::u16string& name) {
    const std::string bytes = os::ReadWholeFile(folder_.File(name));
    return {bytes.begin(), bytes.end()};
  }

  TempFolder folder_;
  const TPngImage rgb_ = PatternImage(6, 4, false, 3);
  const TPngImage rgba_ = PatternImage(3, 5, true, 8);
};

TEST_F(PackerTool, ItsPackLoadsWithPixelIdenticalImages) {
  ASSERT_EQ(Packer("skin.pack -1=rgba.png 50=rgb.png 51=rgba.png"), 0);
  SetRcData(1, Output(u"skin.pack"));
  ScriptedDialogs dialogs;  // a seal that did not match would end the process
  TPngPack pack(kImagePackResourceId);
  ASSERT_EQ(pack.Entries().size(), 3u);
  EXPECT_EQ(pack.Entries().back().offset, 0u) << "the first image is at offset 0";
  TPngImage image;
  pack.GetImage(-1, image);
  EXPECT_EQ(image, rgba_);
  pack.GetImage(50, image);
  EXPECT_EQ(image, rgb_);
  pack.GetImage(51, image);
  EXPECT_EQ(image, rgba_);
}

TEST_F(PackerTool, RefusesBadArgumentsAndNonPngInputs) {
  const char* const bad[] = {
      "",
      "out.pack",
      "out.pack 5",
      "out.pack x=rgb.png",
      "out.pack 5=",
      "out.pack 1.5=rgb.png",
      "out.pack 2147483648=rgb.png",
      "out.pack 5=text.png",
      "out.pack 5=missing.png",
  };
  for (const char* arguments : bad) {
    EXPECT_EQ(Packer(arguments), 1) << arguments;
    EXPECT_FALSE(os::FileExists(folder_.File(u"out.pack"))) << arguments;
  }
  EXPECT_EQ(Packer("out.pack -2147483648=rgb.png"), 0);
}

}  // namespace
