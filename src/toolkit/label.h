#pragma once

#include <string>

#include "toolkit/control.h"

// A line of text over whatever lies behind it.
class TLabel : public TControl {
 public:
  const std::u16string& Caption() const { return caption_; }
  void SetCaption(std::u16string caption) { caption_ = std::move(caption); }

 private:
  std::u16string caption_;
};
