#include "controls/img_btn.h"

#include <string>

#include "controls/animation_schedule.h"
#include "os/unicode.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"
#include "toolkit/png_image.h"

TImgBtn::TImgBtn(TControl* owner) : TImage(owner) {
  for (TPicture* picture : {&over_.picture, &down_.picture, &up_.picture, &dis_.picture})
    picture->OnChange = [this](TObject* sender) { OnChange(sender); };
  TControl::OnMouseEnter = [this](TObject* sender) { OnMouseEnter(sender); };
  TControl::OnMouseLeave = [this](TObject* sender) { OnMouseLeave(sender); };
  FollowSchedule();
}

TImgBtn::~TImgBtn() {
  AnimationSchedule::Instance().Remove(this);
  for (StateImages* images : {&dis_, &down_, &over_, &up_}) images->frames.clear();
}

void TImgBtn::SetEnabled(bool value) {
  Picture().Assign(value ? up_.picture : dis_.picture);
  state_ = value ? kUp : kDisabled;
  Invalidate();
  TImage::SetEnabled(value);
  enabled_ = value;
}

void TImgBtn::SetStatePict(StateImages& images, const TPicture& picture) {
  images.picture.Assign(picture);  // its OnChange prepares the frames once already
  Preprocess(&picture, images.frames);
}

void TImgBtn::SetFramesCount(uint32_t value) {
  frame_index_ = 0;
  if (value != 0) {
    frames_count_ = value;
    frames_ready_ = false;
  } else {
    frames_count_ = 1;
  }
  FollowSchedule();
}

void TImgBtn::SetInterval(uint32_t value) {
  interval_ = value;
  RestartSchedule();
}

bool TImgBtn::Ticking() const { return AnimationSchedule::Instance().Contains(this); }

void TImgBtn::ShowingChanged(bool showing) {
  showing_ = showing;
  RestartSchedule();
}

// A still button needs its first tick only; an interval of 0 never ticks.
void TImgBtn::FollowSchedule() {
  const bool wanted = showing_ && interval_ > 0 && (frames_count_ > 1 || !frames_ready_);
  AnimationSchedule& schedule = AnimationSchedule::Instance();
  if (wanted == schedule.Contains(this)) return;
  if (wanted) {
    schedule.Add(this, interval_, [this] { Tick(); });
  } else {
    schedule.Remove(this);
  }
}

void TImgBtn::RestartSchedule() {
  AnimationSchedule::Instance().Remove(this);
  FollowSchedule();
}

const std::vector<std::unique_ptr<TPicture>>& TImgBtn::Frames(int32_t state) const {
  static const FrameList none;
  const auto* images = const_cast<TImgBtn*>(this)->Images(state);
  return images ? images->frames : none;
}

TImgBtn::StateImages* TImgBtn::Images(int32_t state) {
  switch (state) {
    case kDisabled:
      return &dis_;
    case kDown:
      return &down_;
    case kOver:
      return &over_;
    case kUp:
      return &up_;
    default:
      return nullptr;
  }
}

// A frame list shorter than frameIndex cannot arise from Preprocess, which cuts FramesCount
// frames or none; the check keeps a list from being read past its end all the same.
void TImgBtn::ShowState(int32_t state) {
  if (const TPicture* picture = StatePicture(state)) Picture().Assign(*picture);
}

const TPicture* TImgBtn::StatePicture(int32_t state) {
  StateImages* images = Images(state);
  if (!images) return nullptr;
  if (frame_index_ < images->frames.size()) return images->frames[frame_index_].get();
  return &images->picture;
}

// A tick shows the state's picture again, which puts it back when something else changed the
// displayed one. When the button already shows exactly those pixels (the start button while
// disabled, every 30 ms) nothing changes and nothing is painted.
void TImgBtn::ShowStateOnTick(int32_t state) {
  const TPicture* picture = StatePicture(state);
  if (!picture) return;
  const TPngImage* shown = Picture().Png();
  const TPngImage* wanted = picture->Png();
  if (shown && wanted && *shown == *wanted) return;
  Picture().Assign(*picture);
}

void TImgBtn::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && enabled_) {
    ShowState(kDown);
    pressed_ = true;
    state_ = kDown;
  }
  TImage::MouseDown(button, shift, x, y);
}

void TImgBtn::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft && Enabled()) {
    ShowState(kUp);
    state_ = kUp;
  }
  pressed_ = false;
  TImage::MouseUp(button, shift, x, y);
}

void TImgBtn::OnMouseEnter(TObject*) {
  if (!Enabled() || pressed_) return;
  ShowState(kOver);
  state_ = kOver;
}

void TImgBtn::OnMouseLeave(TObject*) {
  if (!Enabled() || pressed_) return;
  ShowState(kUp);
  state_ = kUp;
}

void TImgBtn::Tick() {
  if (!frames_ready_) {
    frames_ready_ = true;
    for (StateImages* images : {&over_, &down_, &up_, &dis_})
      Preprocess(&images->picture, images->frames);
  }
  ShowStateOnTick(state_);
  frame_index_ = (frame_index_ + 1) % frames_count_;
  FollowSchedule();
}

void TImgBtn::OnChange(TObject* sender) {
  for (StateImages* images : {&over_, &down_, &up_, &dis_}) {
    if (sender == &images->picture) {
      Preprocess(&images->picture, images->frames);
      return;
    }
  }
  throw Exception(u"Invalid picture!");
}

// A strip is a PNG as wide as the button and FramesCount times as high: band 0 is frame 0,
// colour and transparency; every later band holds the XOR of its frame's colours with the frame
// before, so unchanged pixels are zero there. The band's own transparency is ignored.
void TImgBtn::Preprocess(const TPicture* picture, FrameList& frames) {
  frames.clear();
  if (!picture) return;
  const auto width = static_cast<uint32_t>(Width());
  const auto height = static_cast<uint32_t>(Height());
  if (picture->Width() == width && picture->Height() == height) return;
  const TPngImage* png = picture->Png();
  if (!png || png->Empty()) return;
  if (png->Width() == width && png->Height() == uint64_t{frames_count_} * height) {
    CutFrames(*png, width, height, frames);
  } else {
    ShowDimensionMessage(*png);
  }
}

// TPngImage holds every PNG, palette and greyscale ones too, as 8-bit RGB or RGBA rows, so the
// first three bytes of a pixel are always its colour.
void TImgBtn::CutFrames(const TPngImage& strip, uint32_t width, uint32_t height,
                        FrameList& frames) {
  TPngImage frame = strip;
  frame.Crop(width, height);
  const size_t step = frame.BytesPerPixel();
  for (uint32_t k = 0; k < frames_count_; ++k) {
    if (k > 0) {
      for (uint32_t r = 0; r < height; ++r) {
        uint8_t* out = frame.Scanline(r).data();
        const uint8_t* band = strip.Scanline(k * height + r).data();
        for (size_t i = 0; i < size_t{width} * step; i += step) {
          out[i] ^= band[i];
          out[i + 1] ^= band[i + 1];
          out[i + 2] ^= band[i + 2];
        }
      }
    }
    auto picture = std::make_unique<TPicture>();
    picture->SetGraphic(&frame);
    frames.push_back(std::move(picture));
  }
}

void TImgBtn::ShowDimensionMessage(const TPngImage& png) const {
  const std::u16string caption =
      os::DecimalText(uint64_t{png.Width()}) + u"x" + os::DecimalText(uint64_t{png.Height()}) +
      u"; " + os::DecimalText(uint64_t{static_cast<uint32_t>(Width())}) + u"x" +
      os::DecimalText(uint64_t{frames_count_} * static_cast<uint32_t>(Height()));
  ShowMessage(u"Wymiarowości się nie zgadzają w \"" + Name() + u"\".", caption, MessageIcon::None);
}
