#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The game's name as the player reads it (the window's caption, the taskbar button, the desktop
// shortcut's description, the second launcher's message), as forgebox stamps it into a finished
// launcher: RCDATA 64835 holding the name as UTF-16LE code units without a terminator.
inline constexpr uint16_t kGameNameResource = 64835;
// The name of a launcher that carries no such resource.
inline constexpr char16_t kDefaultGameName[] = u"Valdren World";
// Characters (code points) a name may have: enough for any title, short enough for a caption.
inline constexpr size_t kMaxGameNameLength = 64;

std::vector<uint8_t> NameResourceBytes(const std::u16string& name);
// The text the resource holds; a last odd byte is ignored.
std::u16string NameResourceText(std::span<const uint8_t> bytes);

// What makes the text unfit as the game's name, or empty when it is fit: it must hold a visible
// character, no control characters or lone surrogates, and at most kMaxGameNameLength
// characters. The launcher applies the same rule to what it reads, so that a damaged resource
// never becomes the caption.
std::string GameNameDefect(const std::u16string& name);
