#pragma once

#include "toolkit/graphic_control.h"
#include "toolkit/picture.h"

// A control that shows one picture at its own size from the top-left corner, blended by the
// picture's transparency. With AutoSize on, every change of the picture gives the control the
// picture's size.
class TImage : public TGraphicControl {
 public:
  explicit TImage(TControl* owner = nullptr);

  TPicture& Picture() { return picture_; }
  const TPicture& Picture() const { return picture_; }
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool auto_size);

  void Paint() override;

 private:
  void PictureChanged();

  TPicture picture_;
  bool auto_size_ = false;
};
