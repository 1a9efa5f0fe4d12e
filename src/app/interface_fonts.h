#pragma once

#include <string>

// Registers the font file held in the named RCDATA resource as a private font of the process,
// for as long as the process lives. When the resource is missing or cannot be loaded, or the
// system refuses the font, shows "Failure" with the failed step as caption and ends the process
// with exit code 1.
void LoadFontResource(const std::u16string& name);

// Registers the font of every language block: for the string-table texts 0, 100, 200 ... up to
// the first empty one, the resource named before the first "|".
void RegisterInterfaceFonts();

// The parts of a language's font text, "resource name|family name": the name is empty
// without a "|", the family is then the whole text.
std::u16string FontResourceName(const std::u16string& fontText);
std::u16string FontFamilyName(const std::u16string& fontText);
