// The packer executable itself: its output is what TPngPack reads.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/png_pack.h"
#include "core/png_pack_builder.h"
#include "os/file.h"
#include "os/unicode.h"
#include "support/png_fixtures.h"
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

  // Every image the window asks for, of its size; the background with alpha.
  static std::vector<PackImage> SoundImages() {
    std::vector<PackImage> images;
    const auto add = [&](int32_t number, uint32_t width, uint32_t height, bool alpha) {
      images.push_back({number, PngFile(PatternImage(width, height, alpha, 5))});
    };
    add(-1, 835, 600, true);
    for (const int32_t base : {0, 100}) {
      for (const int32_t n : {50, 51, 52}) add(base + n, 47, 74, false);
      add(base + 53, 201, 40, false);
      add(base + 54, 201, 2400, false);
      add(base + 55, 201, 2400, false);
    }
    return images;
  }

  static PackImage& Image(std::vector<PackImage>& images, int32_t number) {
    for (PackImage& image : images) {
      if (image.number == number) return image;
    }
    throw std::logic_error("no such image in the fixture");
  }

  // Every window picture, of its control's size: opaque patterns, each of its own, except the
  // bars' peaks and decorations, which are fully transparent.
  static std::vector<PackImage> SoundWindowPictures() {
    struct Control {
      int32_t index;
      uint32_t width, height;
      std::vector<int32_t> roles;
    };
    const std::vector<Control> controls = {
        {1, 453, 23, {5, 6, 7, 8}},    {2, 38, 24, {0, 1, 2, 3}},  {3, 453, 23, {5, 6, 7, 8}},
        {4, 38, 24, {0, 1, 2, 3}},     {5, 54, 64, {0, 1, 2, 3}},  {6, 47, 64, {1, 2, 3}},
        {7, 66, 64, {0, 1, 2, 3}},     {8, 60, 64, {0, 1, 2, 3}},  {13, 19, 12, {0, 1, 2, 3, 4}},
        {14, 19, 12, {0, 1, 2, 3, 4}}, {16, 59, 64, {0, 1, 2, 3}},
    };
    std::vector<PackImage> images;
    for (const Control& control : controls) {
      for (const int32_t role : control.roles) {
        const int32_t number = control.index * 10 + role;
        const TPngImage picture =
            role >= 7
                ? TPngImage(role == 7 ? 24 : control.width, control.height, true)
                : PatternImage(control.width, control.height, false, static_cast<uint8_t>(number));
        images.push_back({number, PngFile(picture)});
      }
    }
    return images;
  }

  // Runs packer --check on the pack; its exit code, and what it printed in output.
  int Check(const std::vector<uint8_t>& pack, std::string& output) {
    WriteFile(u"checked.pack", pack);
    return Run("--check checked.pack", output);
  }

  // Runs packer with the arguments; its exit code, and what it printed on both streams.
  // With stderr false, standard error is left out of output.
  int Run(const std::string& arguments, std::string& output, bool stderr = true) {
    const std::string command = "cd '" + os::Utf16ToUtf8(folder_.Path()) +
                                "' && '" PACKER_PATH "' " + arguments +
                                (stderr ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = popen(command.c_str(), "r");
    output.clear();
    char buffer[512];
    while (size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Writes each image as "picNUMBER.png"; the NUMBER=PNG arguments that pack them.
  std::string ImageArguments(const std::vector<PackImage>& images) {
    std::string arguments;
    for (const PackImage& image : images) {
      const std::string file = "pic" + std::to_string(image.number) + ".png";
      WriteFile(os::Utf8ToUtf16(file), image.png);
      arguments += " " + std::to_string(image.number) + "=" + file;
    }
    return arguments;
  }

  static TPngImage Decoded(const std::vector<uint8_t>& png) {
    TMemoryStream stream(png);
    TPngImage image;
    image.LoadFromStream(stream);
    return image;
  }

  TempFolder folder_;
  const TPngImage rgb_ = PatternImage(6, 4, false, 3);
  const TPngImage rgba_ = PatternImage(3, 5, true, 8);
};

TEST_F(PackerTool, ItsPackLoadsWithPixelIdenticalImages) {
  std::vector<PackImage> images = SoundImages();
  Image(images, 50).png = PngFile(PatternImage(47, 74, true, 9));  // one with alpha
  ASSERT_EQ(Packer("skin.pack" + ImageArguments(images)), 0);
  SetRcData(1, Output(u"skin.pack"));
  TPngPack pack;
  ASSERT_EQ(pack.Load(kImagePackResourceId), PackStatus::Loaded);  // the seal matches
  ASSERT_EQ(pack.Entries().size(), images.size());
  EXPECT_EQ(pack.Entries().back().offset, 0u) << "the first image is at offset 0";
  for (const PackImage& expected : images) {
    TPngImage image;
    pack.GetImage(expected.number, image);
    EXPECT_EQ(image, Decoded(expected.png)) << expected.number;
  }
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
  EXPECT_EQ(Packer("out.pack -2147483648=rgb.png" + ImageArguments(SoundImages())), 0)
      << "a number the window does not ask for is carried along";
}

TEST_F(PackerTool, AnswersHelpOnStandardOutput) {
  for (const char* arguments : {"--help", "-h", "--check x.pack --help", "-h out.pack 5=x.png"}) {
    std::string output;
    EXPECT_EQ(Run(arguments, output, false), 0) << arguments;
    EXPECT_TRUE(output.starts_with("usage: packer ")) << arguments << ": " << output;
  }
}

TEST_F(PackerTool, AMissingOutputFolderIsNamedAsGiven) {
  std::string output;
  EXPECT_EQ(Run("'no such folder/out.pack'" + ImageArguments(SoundImages()), output), 1);
  EXPECT_EQ(output,
            "packer: cannot write no such folder/out.pack: the folder no such folder does not "
            "exist\n");
}

// packer --check: a pack the window can use, and a table of broken packs, each named.
class PackCheck : public PackerTool {};

TEST_F(PackCheck, PassesAPackWithEveryImageTheWindowNeeds) {
  std::string output;
  EXPECT_EQ(Check(*BuildPngPack(SoundImages()), output), 0) << output;
  EXPECT_NE(output.find("a sound image pack"), std::string::npos) << output;
}

TEST_F(PackCheck, NamesEachDefectOfABrokenPack) {
  struct Case {
    const char* name;
    std::function<void(std::vector<PackImage>&)> breakImages;
    std::function<void(std::vector<uint8_t>&)> breakBytes;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"missing -1", [](auto& images) { images.erase(images.begin()); }, nullptr,
       "image -1 (window background) is missing"},
      {"wrong size of 54",
       [](auto& images) { Image(images, 54).png = PngFile(PatternImage(201, 40, true, 2)); },
       nullptr,
       "image 54 (start button up, a strip of 60 frames, first language) is 201 x 40; the "
       "window needs 201 x 2400"},
      {"no alpha in -1",
       [](auto& images) { Image(images, -1).png = PngFile(PatternImage(835, 600, false, 2)); },
       nullptr, "image -1 (window background) has no alpha channel; the window needs an RGBA PNG"},
      {"broken seal", nullptr, [](auto& bytes) { bytes[bytes.size() / 2] ^= 0x01; },
       "the seal is broken"},
      {"shorter than the seal", nullptr, [](auto& bytes) { bytes.resize(19); },
       "shorter than the 20-byte seal"},
      {"not a PNG",
       [](auto& images) {
         const std::string text = "these bytes are no picture";
         Image(images, 152).png.assign(text.begin(), text.end());
       },
       nullptr, "image 152 (full-check button over, second language) is not a readable PNG"},
  };
  for (const Case& broken : cases) {
    std::vector<PackImage> images = SoundImages();
    if (broken.breakImages) broken.breakImages(images);
    std::vector<uint8_t> pack = *BuildPngPack(images);
    if (broken.breakBytes) broken.breakBytes(pack);
    std::string output;
    EXPECT_EQ(Check(pack, output), 1) << broken.name << ":\n" << output;
    EXPECT_NE(output.find(broken.expected), std::string::npos) << broken.name << ":\n" << output;
    EXPECT_NE(output.find(" 1 defect;"), std::string::npos)
        << broken.name << ": one defect, one line:\n"
        << output;
  }
}

TEST_F(PackCheck, PreviewComposesTheWindowFromBothPacks) {
  const std::vector<PackImage> skin = SoundImages();
  const std::vector<PackImage> pictures = SoundWindowPictures();
  WriteFile(u"skin.pack", *BuildPngPack(skin));
  WriteFile(u"window.pack", *BuildPngPack(pictures));
  std::string output;
  ASSERT_EQ(Run("--check-window-pictures window.pack", output), 0) << output;
  ASSERT_EQ(Run("--preview skin.pack window.pack preview.png", output), 0) << output;
  TMemoryStream stream(Output(u"preview.png"));
  TPngImage preview;
  preview.LoadFromStream(stream);
  ASSERT_EQ(preview.Width(), 835u);
  ASSERT_EQ(preview.Height(), 600u);
  const auto image = [](const std::vector<PackImage>& images, int32_t number) {
    for (const PackImage& entry : images) {
      if (entry.number != number) continue;
      TMemoryStream png(entry.png);
      TPngImage decoded;
      decoded.LoadFromStream(png);
      return decoded;
    }
    throw std::logic_error("no such image in the fixture");
  };
  // What shows at a window point: a picture's pixel.
  struct Shown {
    const char* what;
    uint32_t x, y;
    TPngImage picture;
    uint32_t px, py;
  };
  const std::vector<Shown> expected = {
      {"background", 20, 20, image(skin, -1), 20, 20},
      {"close button up, not displayed", 757 + 3, 89 + 2, image(pictures, 21), 3, 2},
      {"start button's first frame", 375 + 7, 406 + 39, image(skin, 54), 7, 39},
      {"background below it, not the strip's second band", 375 + 7, 406 + 45, image(skin, -1),
       375 + 7, 406 + 45},
      {"full-check button up", 717 + 4, 323 + 70, image(skin, 51), 4, 70},
      {"file bar filled", 243 + 170, 334 + 5, image(pictures, 16), 170, 5},
      {"file bar beyond 40 %", 243 + 200, 334 + 5, image(pictures, 15), 200, 5},
      {"total bar filled", 243 + 3, 359 + 20, image(pictures, 36), 3, 20},
  };
  for (const Shown& shown : expected) {
    const auto seen = preview.Pixel(shown.x, shown.y);
    const auto drawn = shown.picture.Pixel(shown.px, shown.py);
    EXPECT_EQ(std::vector<uint8_t>(seen.begin(), seen.begin() + 3),
              std::vector<uint8_t>(drawn.begin(), drawn.begin() + 3))
        << shown.what;
  }
  EXPECT_NE(image(pictures, 20).Pixel(3, 2)[0], image(pictures, 21).Pixel(3, 2)[0])
      << "the fixture tells the displayed picture from the up one";

  std::vector<PackImage> broken = skin;
  broken.erase(broken.begin());  // no background
  WriteFile(u"broken.pack", *BuildPngPack(broken));
  EXPECT_EQ(Run("--preview broken.pack window.pack none.png", output), 1);
  EXPECT_NE(output.find("skin: image -1 (window background) is missing"), std::string::npos)
      << output;
  EXPECT_FALSE(os::FileExists(folder_.File(u"none.png")));
}

// A new pack is checked as --check checks it before it gets its name: a defective one is named
// defect by defect and leaves no file behind, nor touches a file of that name.
TEST_F(PackerTool, RefusesToBuildAPackTheLauncherCannotUse) {
  struct Case {
    const char* name;
    bool windowPictures;
    std::function<void(std::vector<PackImage>&)> breakImages;
    const char* expected;
  };
  const auto without = [](int32_t number) {
    return [number](std::vector<PackImage>& images) {
      std::erase_if(images, [number](const PackImage& image) { return image.number == number; });
    };
  };
  const std::vector<Case> cases = {
      {"wrong size of 54", false,
       [](auto& images) { Image(images, 54).png = PngFile(PatternImage(201, 40, true, 2)); },
       "image 54 (start button up, a strip of 60 frames, first language) is 201 x 40; the "
       "window needs 201 x 2400"},
      {"missing -1", false, without(-1), "image -1 (window background) is missing"},
      {"no alpha in -1", false,
       [](auto& images) { Image(images, -1).png = PngFile(PatternImage(835, 600, false, 2)); },
       "image -1 (window background) has no alpha channel; the window needs an RGBA PNG"},
      {"missing close button up", true, without(21), "image 21 (CloseBtn up) is missing"},
      {"wrong size of the file bar", true,
       [](auto& images) { Image(images, 16).png = PngFile(PatternImage(453, 22, false, 2)); },
       "image 16 (file_progress bar) is 453 x 22; the window needs 453 x 23"},
  };
  const std::string earlier = "the pack an earlier run wrote";
  const auto outputFiles = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("out.pack")) names.push_back(name);
    }
    return names;
  };
  for (const Case& broken : cases) {
    std::vector<PackImage> images = broken.windowPictures ? SoundWindowPictures() : SoundImages();
    broken.breakImages(images);
    const std::string arguments = "out.pack" + ImageArguments(images);
    os::RemoveFileQuietly(folder_.File(u"out.pack"));
    std::string output;
    EXPECT_EQ(Run(arguments, output), 1) << broken.name << ":\n" << output;
    EXPECT_NE(output.find("packer: out.pack not written: 1 defect; the launcher cannot use"),
              std::string::npos)
        << broken.name << ":\n"
        << output;
    EXPECT_NE(output.find("\n  " + std::string(broken.expected) + "\n"), std::string::npos)
        << broken.name << ":\n"
        << output;
    EXPECT_EQ(outputFiles(), std::vector<std::string>{}) << broken.name;

    os::WriteWholeFile(folder_.File(u"out.pack"), earlier);
    EXPECT_EQ(Run(arguments, output), 1) << broken.name << ":\n" << output;
    EXPECT_EQ(os::ReadWholeFile(folder_.File(u"out.pack")), earlier) << broken.name;
    EXPECT_EQ(outputFiles(), std::vector<std::string>{"out.pack"}) << broken.name;
  }
}

TEST_F(PackerTool, ASoundBuildReplacesTheFileAndSaysWhatItWrote) {
  struct Case {
    std::vector<PackImage> images;
    const char* kind;
    const char* check;
  };
  const std::vector<Case> cases = {
      {SoundImages(), "image pack", "--check"},
      {SoundWindowPictures(), "window-pictures pack", "--check-window-pictures"},
  };
  for (const Case& sound : cases) {
    os::WriteWholeFile(folder_.File(u"new.pack"), "an earlier pack");
    std::string output;
    ASSERT_EQ(Run("new.pack" + ImageArguments(sound.images), output), 0) << output;
    const size_t size = Output(u"new.pack").size();
    EXPECT_EQ(output, "packer: wrote new.pack (" + std::string(sound.kind) +
                          "): " + std::to_string(sound.images.size()) + " pictures, " +
                          std::to_string(size) + " bytes\n");
    EXPECT_EQ(Run(std::string(sound.check) + " new.pack", output), 0) << output;
  }
}

// Both packs use 50 to 53; a pack of those numbers alone is neither's until the option says.
TEST_F(PackerTool, TheKindOfANewPackIsToldByItsNumbersOrByItsOption) {
  std::string output;
  EXPECT_EQ(Run("out.pack 50=rgb.png 53=rgb.png", output), 1) << output;
  EXPECT_NE(output.find("cannot tell from its numbers whether out.pack is a skin's image pack"),
            std::string::npos)
      << output;
  EXPECT_FALSE(os::FileExists(folder_.File(u"out.pack")));

  const std::string pictures = ImageArguments(SoundWindowPictures());
  EXPECT_EQ(Run("--skin out.pack" + pictures, output), 1) << output;
  EXPECT_NE(output.find("out.pack not written: 13 defects;"), std::string::npos) << output;
  EXPECT_NE(output.find("  image 50 (full-check button disabled, first language) is 54 x 64"),
            std::string::npos)
      << output;
  EXPECT_FALSE(os::FileExists(folder_.File(u"out.pack")));
  EXPECT_EQ(Run("--window-pictures out.pack" + pictures, output), 0) << output;
  EXPECT_EQ(Run("--skin --check out.pack", output), 1) << "the option is for building only";
}

TEST_F(PackCheck, APreviewOfSwappedPacksNamesWhatEachIsInOneLine) {
  WriteFile(u"skin.pack", *BuildPngPack(SoundImages()));
  WriteFile(u"window.pack", *BuildPngPack(SoundWindowPictures()));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"window.pack skin.pack",
       "window.pack is a window pictures pack, not a skin image pack; skin.pack is a skin image "
       "pack, not a window pictures pack"},
      {"window.pack window.pack", "window.pack is a window pictures pack, not a skin image pack"},
      {"skin.pack skin.pack", "skin.pack is a skin image pack, not a window pictures pack"},
  };
  for (const auto& [packs, expected] : cases) {
    std::string output;
    EXPECT_EQ(Run("--preview " + packs + " out.png", output), 1) << packs;
    EXPECT_EQ(output, "packer: no preview: " + expected + " (the skin's pack goes first)\n");
    EXPECT_FALSE(os::FileExists(folder_.File(u"out.png"))) << packs;
  }
}

TEST_F(PackCheck, NamesAPackOfTheOtherKindInOneLine) {
  std::vector<PackImage> noBackground = SoundImages();
  noBackground.erase(noBackground.begin());
  WriteFile(u"skin.pack", *BuildPngPack(SoundImages()));
  WriteFile(u"other skin.pack", *BuildPngPack(noBackground));
  WriteFile(u"window.pack", *BuildPngPack(SoundWindowPictures()));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--check window.pack",
       "window.pack: this is a window pictures pack; check it with --check-window-pictures\n"},
      {"--check-window-pictures skin.pack",
       "skin.pack: this is a skin image pack; check it with --check\n"},
      {"--check-window-pictures 'other skin.pack'",
       "other skin.pack: this is a skin image pack; check it with --check\n"},
  };
  for (const auto& [arguments, expected] : cases) {
    std::string output;
    EXPECT_EQ(Run(arguments, output), 1) << arguments;
    EXPECT_EQ(output, expected) << arguments;
  }
}

}  // namespace
