#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Checks a pack's stored bytes the way the launcher will read them: the seal and table as
// TPngPack reads them, then every image the window asks for, decoded by the launcher's PNG
// reader and compared with the size (and alpha) the window needs. Each defect is one line of
// text; none means the launcher can use the pack.

// The skin's image pack (RCDATA 1): -1, then 50 to 55 and 150 to 155 (the two languages).
std::vector<std::string> CheckImagePack(std::span<const uint8_t> stored);
// The window description's pictures (RCDATA "TMAINFORM"): control index x 10 + role.
std::vector<std::string> CheckWindowPictures(std::span<const uint8_t> stored);

// Which of the launcher's two packs a set of image numbers makes. Both packs use 50 to 53 (the
// full-check and start buttons of the first language, and the web site button's states), so
// only the numbers that one kind alone uses tell them apart: the skin's -1, 54, 55 and 150 to
// 155, and every window picture outside 50 to 53. Unknown when the numbers hold both or
// neither: no pack can then be told by its numbers alone.
enum class PackKind { Skin, WindowPictures, Unknown };
PackKind KindOfNumbers(std::span<const int32_t> numbers);
// The kind of a stored pack by the numbers of its table; Unknown when it does not open.
PackKind KindOfStoredPack(std::span<const uint8_t> stored);
// The check of that kind: CheckImagePack or CheckWindowPictures (not for Unknown).
std::vector<std::string> CheckPackOfKind(PackKind kind, std::span<const uint8_t> stored);

// How the operator names a kind of pack: "skin image pack" or "window pictures pack".
const char* PackKindName(PackKind kind);

// "NAME is a window pictures pack, not a skin image pack" when the stored pack opens as the
// other kind than `expected`; empty otherwise. Such a pack lacks every picture of the expected
// kind, and one line saying so tells more than the list of them.
std::string OtherKindText(PackKind expected, std::span<const uint8_t> stored,
                          const std::string& name);
