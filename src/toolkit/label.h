#pragma once

#include <cstdint>
#include <string>

#include "toolkit/bitmap.h"
#include "toolkit/control.h"

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TFontQuality { fqDefault, fqClearType };

// What a label's text is drawn with. Height is in the system's convention: negative values are
// the character height in pixels.
struct TFont {
  std::u16string name = u"Tahoma";
  int32_t height = -11;
  TColor color{0, 0, 0, 255};
  TFontQuality quality = TFontQuality::fqDefault;
  friend bool operator==(const TFont&, const TFont&) = default;
};

// A line of text over whatever lies behind it: it draws no background of its own. The window
// backend draws the text (with the system's text renderer) when it paints the label's area.
class TLabel : public TControl {
 public:
  explicit TLabel(TControl* owner = nullptr) : TControl(owner) {}

  const std::u16string& Caption() const { return caption_; }
  // A changed caption repaints the label.
  void SetCaption(std::u16string caption);

  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  // Changes only the family, as a form's language switch does.
  void SetFontName(std::u16string name);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);

  // A caption too long for the label is shortened in its middle with an ellipsis, keeping as
  // much as it can of what follows the last "\": a path's file name stays readable.
  bool ShortensPaths() const { return shortens_paths_; }
  void SetShortensPaths(bool shortens) { shortens_paths_ = shortens; }

 private:
  std::u16string caption_;
  TFont font_;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool shortens_paths_ = false;
};
