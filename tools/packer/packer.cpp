#include "tools/packer/packer.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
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
    "usage: packer [--skin | --window-pictures] OUTPUT NUMBER=PNG [NUMBER=PNG ...]\n"
    "       packer --check PACK                   check a skin's image pack (RCDATA 1)\n"
    "       packer --check-window-pictures PACK   check the window's pictures (TMAINFORM)\n"
    "       packer --preview SKIN_PACK WINDOW_PACK OUT.png   the window composed from both\n"
    "A new pack is written only when the launcher can use it; its numbers tell which pack it\n"
    "is (the skin's have -1), or --skin / --window-pictures says so.\n";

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

const char* KindName(PackKind kind) {
  return kind == PackKind::WindowPictures ? "window-pictures pack" : "image pack";
}

std::span<const uint8_t> Bytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// "NAME: N defects; the launcher cannot use this KIND:" and one indented line per defect.
void PrintDefects(FILE* stream, const std::string& heading, PackKind kind,
                  const std::vector<std::string>& defects) {
  std::fprintf(stream, "%s%zu defect%s; the launcher cannot use this %s:\n", heading.c_str(),
               defects.size(), defects.size() == 1 ? "" : "s", KindName(kind));
  for (const std::string& defect : defects) std::fprintf(stream, "  %s\n", defect.c_str());
}

// What the new pack is: as the command line says, else as its numbers tell.
PackKind KindToBuild(std::optional<PackKind> told, const std::vector<PackImage>& images,
                     const std::string& name) {
  if (told) return *told;
  std::vector<int32_t> numbers;
  for (const PackImage& image : images) numbers.push_back(image.number);
  const PackKind kind = KindOfNumbers(numbers);
  if (kind == PackKind::Unknown) {
    throw Failure{"cannot tell from its numbers whether " + name +
                  " is a skin's image pack (it has -1, 54, 55, 150 to 155) or its window "
                  "pictures; give --skin or --window-pictures before OUTPUT"};
  }
  return kind;
}

// The pack goes first under a temporary name beside OUTPUT: a missing folder is named as the
// operator gave it, not by that name.
void RequireOutputFolder(const std::u16string& output) {
  const std::filesystem::path folder = std::filesystem::path(output).parent_path();
  if (folder.empty() || std::filesystem::is_directory(folder)) return;
  throw Failure{"cannot write " + os::Utf16ToUtf8(output) + ": the folder " +
                os::Utf16ToUtf8(folder.u16string()) + " does not exist"};
}

// Writes the pack under a temporary name, checks what was written as --check would, and gives
// it its name only when the launcher can use it: a refused pack leaves no file behind, and a
// file of that name stays as it was. Returns the exit code.
int WritePack(const std::vector<std::u16string>& arguments, std::optional<PackKind> told) {
  const std::u16string& output = arguments[0];
  const std::string name = os::Utf16ToUtf8(output);
  std::vector<PackImage> images;
  for (size_t i = 1; i < arguments.size(); ++i) images.push_back(ReadImageArgument(arguments[i]));
  const PackKind kind = KindToBuild(told, images, name);
  const auto pack = BuildPngPack(images);
  if (!pack) throw Failure{"the images are too large for one pack (4 GiB)"};
  RequireOutputFolder(output);
  const std::u16string temporary = output + u".packer-tmp";
  std::vector<std::string> defects;
  try {
    os::WriteWholeFile(temporary,
                       std::string_view(reinterpret_cast<const char*>(pack->data()), pack->size()));
    defects = CheckPackOfKind(kind, Bytes(os::ReadWholeFile(temporary)));
    if (defects.empty()) os::RenameReplacing(temporary, output);
  } catch (...) {
    os::RemoveFileQuietly(temporary);
    throw;
  }
  if (!defects.empty()) {
    os::RemoveFileQuietly(temporary);
    PrintDefects(stderr, "packer: " + name + " not written: ", kind, defects);
    return 1;
  }
  std::printf("packer: wrote %s (%s): %zu pictures, %zu bytes\n", name.c_str(), KindName(kind),
              images.size(), pack->size());
  return 0;
}

// Prints what keeps the launcher from using the pack; 0 when nothing does. A pack of the other
// kind is named as such in one line rather than as a list of every picture it lacks.
int CheckPack(const std::u16string& option, const std::u16string& path) {
  const std::string bytes = os::ReadWholeFile(path);
  const PackKind kind =
      option == u"--check-window-pictures" ? PackKind::WindowPictures : PackKind::Skin;
  const std::string name = os::Utf16ToUtf8(path);
  const PackKind found = KindOfStoredPack(Bytes(bytes));
  if (found != PackKind::Unknown && found != kind) {
    std::printf("%s: this is a %s; check it with %s\n", name.c_str(), PackKindName(found),
                found == PackKind::WindowPictures ? "--check-window-pictures" : "--check");
    return 1;
  }
  const std::vector<std::string> defects = CheckPackOfKind(kind, Bytes(bytes));
  if (defects.empty()) {
    std::printf(
        "%s: a sound %s: every picture the window needs is there, readable and of "
        "its size\n",
        name.c_str(), KindName(kind));
    return 0;
  }
  PrintDefects(stdout, name + ": ", kind, defects);
  return 1;
}

std::vector<uint8_t> FileBytes(const std::u16string& path) {
  const std::string bytes = os::ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}

// "A is a …, not a …; B is …" for each pack given in the other's place, or empty.
std::string SwappedPacks(const std::vector<std::u16string>& arguments,
                         const std::vector<uint8_t>& skin,
                         const std::vector<uint8_t>& window_pictures) {
  std::string text = OtherKindText(PackKind::Skin, skin, os::Utf16ToUtf8(arguments[1]));
  const std::string other =
      OtherKindText(PackKind::WindowPictures, window_pictures, os::Utf16ToUtf8(arguments[2]));
  if (!text.empty() && !other.empty()) text += "; ";
  return text + other;
}

// Writes the composed window; 1 with the packs' defects when there is none to compose.
int Preview(const std::vector<std::u16string>& arguments) {
  const std::vector<uint8_t> skin = FileBytes(arguments[1]);
  const std::vector<uint8_t> window_pictures = FileBytes(arguments[2]);
  if (const std::string swapped = SwappedPacks(arguments, skin, window_pictures);
      !swapped.empty()) {
    std::fprintf(stderr, "packer: no preview: %s (the skin's pack goes first)\n", swapped.c_str());
    return 1;
  }
  TPngImage window;
  const std::vector<std::string> defects = PreviewWindow(skin, window_pictures, window);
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

std::optional<PackKind> KindOption(const std::u16string& argument) {
  if (argument == u"--skin") return PackKind::Skin;
  if (argument == u"--window-pictures") return PackKind::WindowPictures;
  return std::nullopt;
}

}  // namespace

int RunPacker(const std::vector<std::u16string>& arguments) {
  for (const std::u16string& argument : arguments) {
    if (argument == u"--help" || argument == u"-h") {  // whatever else the line holds
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  const std::optional<PackKind> told =
      arguments.empty() ? std::nullopt : KindOption(arguments.front());
  const std::vector<std::u16string> rest(arguments.begin() + (told ? 1 : 0), arguments.end());
  if (rest.size() < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const bool check = rest[0] == u"--check" || rest[0] == u"--check-window-pictures";
  const bool preview = rest[0] == u"--preview";
  if ((check && rest.size() != 2) || (preview && rest.size() != 4) ||
      (told && (check || preview))) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  try {
    if (check) return CheckPack(rest[0], rest[1]);
    if (preview) return Preview(rest);
    return WritePack(rest, told);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "packer: %s\n", failure.message.c_str());
  } catch (const os::SystemError& error) {
    std::fprintf(stderr, "packer: cannot read or write %s\n", error.what());
  }
  return 1;
}
