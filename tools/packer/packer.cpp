#include "tools/packer/packer.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "core/png_pack_builder.h"
#include "os/file.h"
#include "os/system_error.h"
#include "os/unicode.h"
#include "toolkit/exception.h"
#include "toolkit/memory_stream.h"
#include "toolkit/png_image.h"
#include "tools/packer/pack_check.h"
#include "tools/packer/pack_preview.h"

namespace {

constexpr char kUsage[] =
    "usage: packer OUTPUT NUMBER=PNG [NUMBER=PNG ...]\n"
    "       packer --check PACK                   check a skin's image pack (RCDATA 1)\n"
    "       packer --check-window-pictures PACK   check the window's pictures (TMAINFORM)\n"
    "       packer --preview SKIN_PACK WINDOW_PACK OUT.png   the window composed from both\n";

struct Failure {
  std::string message;
};

// A whole decimal 32-bit number, optionally negative ("-1" is the background's number).
std::optional<int32_t> ParseNumber(std::string_view text) {
  int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

void RequirePng(const std::string& name, const std::string& bytes) {
  TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  TPngImage image;
  try {
    image.LoadFromStream(stream);
  } catch (const Exception& error) {
    throw Failure{name + " is not a PNG image (" + error.what() + ")"};
  }
}

PackImage ReadImageArgument(const std::u16string& argument) {
  const std::string text = os::Utf16ToUtf8(argument);
  const size_t equals = text.find('=');
  const std::optional<int32_t> number =
      equals == std::string::npos ? std::nullopt : ParseNumber(text.substr(0, equals));
  if (!number || equals + 1 == text.size()) {
    throw Failure{"\"" + text + "\" is not NUMBER=PNG with a 32-bit decimal number"};
  }
  const std::string bytes = os::ReadWholeFile(argument.substr(equals + 1));
  RequirePng(text.substr(equals + 1), bytes);
  return {*number, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

void WritePack(const std::vector<std::u16string>& arguments) {
  std::vector<PackImage> images;
  for (size_t i = 1; i < arguments.size(); ++i) images.push_back(ReadImageArgument(arguments[i]));
  const auto pack = BuildPngPack(images);
  if (!pack) throw Failure{"the images are too large for one pack (4 GiB)"};
  os::WriteWholeFile(arguments[0],
                     std::string_view(reinterpret_cast<const char*>(pack->data()), pack->size()));
}

// Prints what keeps the launcher from using the pack; 0 when nothing does.
int CheckPack(const std::u16string& option, const std::u16string& path) {
  const std::string bytes = os::ReadWholeFile(path);
  const std::span<const uint8_t> stored(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
  const bool window = option == u"--check-window-pictures";
  const std::vector<std::string> defects =
      window ? CheckWindowPictures(stored) : CheckImagePack(stored);
  const std::string name = os::Utf16ToUtf8(path);
  const char* const kind = window ? "window-pictures pack" : "image pack";
  if (defects.empty()) {
    std::printf(
        "%s: a sound %s: every picture the window needs is there, readable and of "
        "its size\n",
        name.c_str(), kind);
    return 0;
  }
  std::printf("%s: %zu defect%s; the launcher cannot use this %s:\n", name.c_str(), defects.size(),
              defects.size() == 1 ? "" : "s", kind);
  for (const std::string& defect : defects) std::printf("  %s\n", defect.c_str());
  return 1;
}

std::vector<uint8_t> FileBytes(const std::u16string& path) {
  const std::string bytes = os::ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

// Writes the composed window; 1 with the packs' defects when there is none to compose.
int Preview(const std::vector<std::u16string>& arguments) {
  TPngImage window;
  const std::vector<std::string> defects =
      PreviewWindow(FileBytes(arguments[1]), FileBytes(arguments[2]), window);
  if (!defects.empty()) {
    std::fprintf(stderr, "packer: no preview; the launcher cannot use these packs:\n");
    for (const std::string& defect : defects) std::fprintf(stderr, "  %s\n", defect.c_str());
    return 1;
  }
  TMemoryStream png;
  window.SaveToStream(png);
  const auto bytes = png.Memory();
  os::WriteWholeFile(arguments[3],
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return 0;
}

}  // namespace

int RunPacker(const std::vector<std::u16string>& arguments) {
  if (arguments.size() < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const bool check = arguments[0] == u"--check" || arguments[0] == u"--check-window-pictures";
  const bool preview = arguments[0] == u"--preview";
  if ((check && arguments.size() != 2) || (preview && arguments.size() != 4)) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  try {
    if (check) return CheckPack(arguments[0], arguments[1]);
    if (preview) return Preview(arguments);
    WritePack(arguments);
    return 0;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "packer: %s\n", failure.message.c_str());
  } catch (const os::SystemError& error) {
    std::fprintf(stderr, "packer: cannot read or write %s\n", error.what());
  }
  return 1;
}
