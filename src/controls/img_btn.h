#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/image.h"
#include "toolkit/picture.h"

// The skinned button: an image control showing one of four state pictures, each of which may
// be a strip of frames that the button animates (see Preprocess for the strip format). Clicks
// reach the window through the control's OnClick; the button adds no event of its own. It
// occupies the control's OnMouseEnter and OnMouseLeave events.
//
// Ticks come from the animation schedule, every Interval milliseconds while the window is seen.
// A button of one frame ticks once, for the first tick's work (its strips cut, its state's
// picture shown), and then waits for nothing.
class TImgBtn : public TImage {
 public:
  // The states, in the order of their values.
  static constexpr int32_t kDisabled = 0;
  static constexpr int32_t kDown = 1;
  static constexpr int32_t kOver = 2;
  static constexpr int32_t kUp = 3;

  explicit TImgBtn(TControl* owner = nullptr);
  ~TImgBtn() override;

  void SetEnabled(bool value) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

  // The state pictures. Loading or assigning one in place prepares its frames again.
  TPicture& OverPict() { return over_.picture; }
  TPicture& DownPict() { return down_.picture; }
  TPicture& UpPict() { return up_.picture; }
  TPicture& DisPict() { return dis_.picture; }
  void SetOverPict(const TPicture& picture) { SetStatePict(over_, picture); }
  void SetDownPict(const TPicture& picture) { SetStatePict(down_, picture); }
  void SetUpPict(const TPicture& picture) { SetStatePict(up_, picture); }
  void SetDisPict(const TPicture& picture) { SetStatePict(dis_, picture); }

  uint32_t FramesCount() const { return frames_count_; }
  // Restarts at frame 0. 0 is taken as 1 and keeps the frames already cut; any other count has
  // every state cut again at the next tick.
  void SetFramesCount(uint32_t value);
  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t value);

  int32_t State() const { return state_; }
  uint32_t FrameIndex() const { return frame_index_; }
  bool Pressed() const { return pressed_; }
  // The prepared frames of a state (0 to 3); empty for a still picture.
  const std::vector<std::unique_ptr<TPicture>>& Frames(int32_t state) const;
  // Whether the button waits for a tick of the animation schedule.
  bool Ticking() const;
  // The animation rests while the window is not seen, and goes on from its frame once it is.
  void ShowingChanged(bool showing) override;

  // Event handlers, attached by the constructor.
  void OnMouseEnter(TObject* sender);
  void OnMouseLeave(TObject* sender);
  // One frame: the strips cut at the first tick (again after a new frame count), the state's
  // picture or frame shown, the frame index advanced.
  void Tick();
  // Raises Exception("Invalid picture!") for any sender but the four state pictures.
  void OnChange(TObject* sender);

 private:
  using FrameList = std::vector<std::unique_ptr<TPicture>>;
  struct StateImages {
    TPicture picture;
    FrameList frames;
  };

  void SetStatePict(StateImages& images, const TPicture& picture);
  StateImages* Images(int32_t state);
  void ShowState(int32_t state);
  void ShowStateOnTick(int32_t state);
  // The frame or picture that showing state displays, nullptr for no state.
  const TPicture* StatePicture(int32_t state);
  void Preprocess(const TPicture* picture, FrameList& frames);
  void CutFrames(const TPngImage& strip, uint32_t width, uint32_t height, FrameList& frames);
  void ShowDimensionMessage(const TPngImage& png) const;
  // Joins or leaves the animation schedule as the button's state asks.
  void FollowSchedule();
  // Leaves the schedule and joins it again, the wait started anew, when it should tick.
  void RestartSchedule();

  // Declared in the order of the states' values, so that Images can index them.
  StateImages dis_;
  StateImages down_;
  StateImages over_;
  StateImages up_;
  bool pressed_ = false;
  bool enabled_ = true;
  bool frames_ready_ = false;
  bool showing_ = true;
  uint32_t frames_count_ = 1;
  uint32_t frame_index_ = 0;
  uint32_t interval_ = 1000;
  int32_t state_ = kUp;
};
