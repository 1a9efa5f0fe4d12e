#pragma once

#include <string>

#include "toolkit/graphic_control.h"

// A plain rectangle in one colour, with a caption that this toolkit keeps but does not draw
// (panels here carry no bevel; the launcher's one is hidden and only lends its rectangle).
class TPanel : public TGraphicControl {
 public:
  explicit TPanel(TControl* owner = nullptr) : TGraphicControl(owner) {}

  const std::u16string& Caption() const { return caption_; }
  void SetCaption(std::u16string caption) { caption_ = std::move(caption); }
  TColor Color() const { return color_; }

  void Paint() override;

 private:
  std::u16string caption_;
  TColor color_{240, 240, 240, 255};
};
