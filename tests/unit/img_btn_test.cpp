#include "controls/img_btn.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "controls/animation_schedule.h"
#include "support/bitmap_probe.h"
#include "support/png_fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolkit/exception.h"
#include "toolkit/headless/manual_clock.h"

namespace {

constexpr uint32_t kW = 5;
constexpr uint32_t kH = 4;
constexpr uint32_t kTick = 30;

std::unique_ptr<TPicture> PictureOf(const TGraphic& graphic) {
  auto picture = std::make_unique<TPicture>();
  picture->SetGraphic(&graphic);
  return picture;
}

// A strip of `frames` bands; band(k) gives band k's image (kW x kH, all with or all without
// alpha).
template <typename Band>
TPngImage Strip(uint32_t frames, Band band) {
  TPngImage strip(kW, kH * frames, band(0).HasAlpha());
  for (uint32_t k = 0; k < frames; ++k) {
    const TPngImage image = band(k);
    for (uint32_t r = 0; r < kH; ++r)
      std::ranges::copy(image.Scanline(r), strip.Scanline(k * kH + r).begin());
  }
  return strip;
}

// What frame k must hold, worked out from the strip without the button's code: band 0's
// transparency, and the colours of bands 0 to k XORed together.
TPngImage ExpectedFrame(const TPngImage& strip, uint32_t k) {
  TPngImage frame(kW, kH, true);
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t c = 0; c < kW; ++c) {
      auto out = frame.Pixel(c, r);
      out[3] = strip.Pixel(c, r)[3];
      for (uint32_t j = 0; j <= k; ++j)
        for (int i = 0; i < 3; ++i) out[i] ^= strip.Pixel(c, j * kH + r)[i];
    }
  return frame;
}

const TPngImage& Shown(const TImgBtn& button) { return *button.Picture().Png(); }

class ImgBtnTest : public ::testing::Test {
 protected:
  ImgBtnTest() {
    button.SetName(u"StartBtn");
    button.SetBounds(0, 0, kW, kH);
    button.SetInterval(kTick);
  }
  void Tick() { AdvanceTimers(kTick); }

  ScriptedDialogs dialogs;
  TImgBtn button;
};

TEST_F(ImgBtnTest, StartsAsTheMembersSay) {
  EXPECT_EQ(button.FramesCount(), 1u);
  EXPECT_EQ(button.FrameIndex(), 0u);
  EXPECT_EQ(button.State(), TImgBtn::kUp);
  EXPECT_TRUE(button.Enabled());
  EXPECT_FALSE(button.Pressed());
  EXPECT_TRUE(button.Ticking());
  EXPECT_EQ(TImgBtn().Interval(), 1000u);
  EXPECT_TRUE(TImgBtn().Ticking()) << "a new button waits for its first tick";
}

TEST_F(ImgBtnTest, APictureOfTheButtonsSizeIsShownItself) {
  const TPngImage up = PatternImage(kW, kH, true, 1);
  button.SetUpPict(*PictureOf(up));
  Tick();
  EXPECT_TRUE(button.Frames(TImgBtn::kUp).empty());
  EXPECT_EQ(Shown(button), up);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(ImgBtnTest, ATickRepaintsOnlyWhenTheShownPixelsChange) {
  TBitmap surface(kW, kH, TPixelFormat::pf32bit);
  button.AttachSurface(&surface);
  // Two frames of the same pixels: the second band changes nothing.
  const TPngImage strip = Strip(2, [](uint32_t k) {
    TPngImage band = PatternImage(kW, kH, true, 1);
    if (k == 1) {
      for (uint32_t r = 0; r < kH; ++r)
        for (uint32_t c = 0; c < kW; ++c) std::fill_n(band.Pixel(c, r).begin(), 3, 0);
    }
    return band;
  });
  TPngImage up = strip;
  up.Crop(kW, kH);
  button.SetFramesCount(2);
  button.SetUpPict(*PictureOf(strip));
  Tick();
  button.Update();
  ASSERT_FALSE(button.Invalidated());
  Tick();  // the same pixels again: nothing to paint
  EXPECT_FALSE(button.Invalidated());
  const TPngImage other = PatternImage(kW, kH, true, 2);
  button.Picture().SetGraphic(&other);  // something else changed what the button shows
  button.Update();
  Tick();
  EXPECT_TRUE(button.Invalidated());
  EXPECT_EQ(Shown(button), up);  // the tick put the state's picture back
}

TEST_F(ImgBtnTest, SixtyBandsCutIntoTheXorChain) {
  constexpr uint32_t kFrames = 60;
  constexpr uint32_t kZeroBand = 7;
  const TPngImage strip = Strip(kFrames, [](uint32_t k) {
    TPngImage band = PatternImage(kW, kH, true, static_cast<uint8_t>(k + 1));
    if (k == kZeroBand) {
      for (uint32_t r = 0; r < kH; ++r)
        for (uint32_t c = 0; c < kW; ++c) std::fill_n(band.Pixel(c, r).begin(), 3, 0);
    }
    return band;  // every band's alpha differs from band 0's: only band 0's may count
  });
  button.SetFramesCount(kFrames);
  button.SetUpPict(*PictureOf(strip));
  const auto& frames = button.Frames(TImgBtn::kUp);
  ASSERT_EQ(frames.size(), kFrames);
  TPngImage band0 = strip;
  band0.Crop(kW, kH);
  EXPECT_EQ(*frames[0]->Png(), band0);
  for (uint32_t k = 0; k < kFrames; ++k) EXPECT_EQ(*frames[k]->Png(), ExpectedFrame(strip, k)) << k;
  EXPECT_EQ(*frames[kZeroBand]->Png(), *frames[kZeroBand - 1]->Png());
  EXPECT_TRUE(dialogs.Boxes().empty());
}

struct DimensionCase {
  uint32_t picture_w, picture_h, button_w, button_h, frames;
  std::u16string caption;
};

TEST_F(ImgBtnTest, AWrongSizeShowsTheDimensionMessageAndTheWholePicture) {
  const std::vector<DimensionCase> cases = {
      {38, 48, 38, 24, 1, u"38x48; 38x24"},
      {kW, kH * 60 - 1, kW, kH, 60, u"5x239; 5x240"},  // one row short of the strip
      {kW + 1, kH * 2, kW, kH, 2, u"6x8; 5x8"},
  };
  for (const auto& c : cases) {
    const size_t before = dialogs.Boxes().size();
    const auto boxes = [&] {
      const auto all = dialogs.Boxes();
      return std::vector<MessageBoxRequest>(all.begin() + before, all.end());
    };
    TImgBtn b;
    b.SetName(u"StartBtn");
    b.SetBounds(0, 0, c.button_w, c.button_h);
    b.SetFramesCount(c.frames);
    const TPngImage png = PatternImage(c.picture_w, c.picture_h, false, 2);
    b.SetUpPict(*PictureOf(png));
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 2u) << "once by the change notification, once by the setter";
    EXPECT_EQ(shown[0].text, u"Wymiarowości się nie zgadzają w \"StartBtn\".");
    EXPECT_EQ(shown[0].caption, c.caption);
    EXPECT_EQ(shown[0].icon, MessageIcon::None);
    EXPECT_EQ(shown[0].buttons, MessageButtons::Ok);
    EXPECT_TRUE(b.Frames(TImgBtn::kUp).empty());
    b.UpPict().Assign(*PictureOf(png));
    EXPECT_EQ(boxes().size(), 3u) << "assigned in place: once";
    b.Tick();
    EXPECT_EQ(boxes().size(), 4u) << "again at the first tick";
    EXPECT_EQ(Shown(b), png);
  }
}

TEST_F(ImgBtnTest, APictureThatIsNoPngIsStillAndSilent) {
  const TBitmap bitmap(kW, kH * 3);
  button.SetFramesCount(3);
  button.SetUpPict(*PictureOf(bitmap));
  button.SetOverPict(TPicture());
  Tick();
  EXPECT_TRUE(button.Frames(TImgBtn::kUp).empty());
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_NE(button.Picture().Graphic(), nullptr);
  EXPECT_EQ(button.Picture().Png(), nullptr);
}

TEST_F(ImgBtnTest, TheFrameIndexWrapsAndIsSharedByTheStates) {
  const TPngImage up = Strip(
      3, [](uint32_t k) { return PatternImage(kW, kH, false, static_cast<uint8_t>(k + 10)); });
  const TPngImage over = Strip(
      3, [](uint32_t k) { return PatternImage(kW, kH, false, static_cast<uint8_t>(k + 20)); });
  button.SetFramesCount(3);
  button.SetUpPict(*PictureOf(up));
  button.SetOverPict(*PictureOf(over));
  const auto& up_frames = button.Frames(TImgBtn::kUp);
  const auto& over_frames = button.Frames(TImgBtn::kOver);
  ASSERT_EQ(over_frames.size(), 3u);
  std::vector<uint32_t> indices;
  for (int i = 0; i < 2; ++i) {
    indices.push_back(button.FrameIndex());
    Tick();
    EXPECT_EQ(Shown(button), *up_frames[i]->Png());
  }
  button.MouseEnter();
  EXPECT_EQ(Shown(button), *over_frames[2]->Png()) << "over continues at the same frame";
  for (int i = 2; i < 5; ++i) {
    indices.push_back(button.FrameIndex());
    Tick();
    EXPECT_EQ(Shown(button), *over_frames[i % 3]->Png());
  }
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 1}));
}

TEST_F(ImgBtnTest, FramesCountZeroStoresOneAndKeepsTheCutFrames) {
  const TPngImage up =
      Strip(3, [](uint32_t k) { return PatternImage(kW, kH, false, static_cast<uint8_t>(k)); });
  button.SetFramesCount(3);
  button.SetUpPict(*PictureOf(up));
  Tick();
  button.SetFramesCount(0);
  EXPECT_EQ(button.FramesCount(), 1u);
  EXPECT_EQ(button.FrameIndex(), 0u);
  Tick();
  Tick();
  EXPECT_EQ(button.Frames(TImgBtn::kUp).size(), 3u);
  EXPECT_EQ(button.FrameIndex(), 0u);
  EXPECT_TRUE(dialogs.Boxes().empty());

  button.SetFramesCount(4);  // recut at the next tick, not now: the 3-band strip no longer fits
  EXPECT_TRUE(dialogs.Boxes().empty());
  Tick();
  EXPECT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_TRUE(button.Frames(TImgBtn::kUp).empty());
}

enum class Act { Enter, Leave, LeftDown, LeftUp, RightDown, RightUp, Disable, Enable };

struct Step {
  Act act;
  int32_t state;
  bool pressed;
  int32_t shows;  // which state's picture is displayed
};

TEST_F(ImgBtnTest, StatesFollowThePointerButtonsAndEnabled) {
  const TPngImage pictures[4] = {SolidImage(kW, kH, {1, 0, 0}), SolidImage(kW, kH, {2, 0, 0}),
                                 SolidImage(kW, kH, {3, 0, 0}), SolidImage(kW, kH, {4, 0, 0})};
  button.SetDisPict(*PictureOf(pictures[TImgBtn::kDisabled]));
  button.SetDownPict(*PictureOf(pictures[TImgBtn::kDown]));
  button.SetOverPict(*PictureOf(pictures[TImgBtn::kOver]));
  button.SetUpPict(*PictureOf(pictures[TImgBtn::kUp]));
  const std::vector<Step> steps = {
      {Act::Enter, TImgBtn::kOver, false, TImgBtn::kOver},
      {Act::RightDown, TImgBtn::kOver, false, TImgBtn::kOver},
      {Act::LeftDown, TImgBtn::kDown, true, TImgBtn::kDown},
      {Act::Leave, TImgBtn::kDown, true, TImgBtn::kDown},
      {Act::Enter, TImgBtn::kDown, true, TImgBtn::kDown},
      {Act::LeftUp, TImgBtn::kUp, false, TImgBtn::kUp},  // up even with the pointer over it
      {Act::LeftDown, TImgBtn::kDown, true, TImgBtn::kDown},
      {Act::RightUp, TImgBtn::kDown, false, TImgBtn::kDown},  // any release clears pressed
      {Act::Leave, TImgBtn::kUp, false, TImgBtn::kUp},
      {Act::Disable, TImgBtn::kDisabled, false, TImgBtn::kDisabled},
      {Act::Enter, TImgBtn::kDisabled, false, TImgBtn::kDisabled},
      {Act::LeftDown, TImgBtn::kDisabled, false, TImgBtn::kDisabled},
      {Act::Leave, TImgBtn::kDisabled, false, TImgBtn::kDisabled},
      {Act::Enable, TImgBtn::kUp, false, TImgBtn::kUp},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    switch (steps[i].act) {
      case Act::Enter:
        button.MouseEnter();
        break;
      case Act::Leave:
        button.MouseLeave();
        break;
      case Act::LeftDown:
        button.MouseDown(TMouseButton::mbLeft, ssLeft, 1, 1);
        break;
      case Act::LeftUp:
        button.MouseUp(TMouseButton::mbLeft, 0, 1, 1);
        break;
      case Act::RightDown:
        button.MouseDown(TMouseButton::mbRight, ssRight, 1, 1);
        break;
      case Act::RightUp:
        button.MouseUp(TMouseButton::mbRight, 0, 1, 1);
        break;
      case Act::Disable:
        button.SetEnabled(false);
        break;
      case Act::Enable:
        button.SetEnabled(true);
        break;
    }
    EXPECT_EQ(button.State(), steps[i].state) << "step " << i;
    EXPECT_EQ(button.Pressed(), steps[i].pressed) << "step " << i;
    EXPECT_EQ(Shown(button), pictures[steps[i].shows]) << "step " << i;
    Tick();  // a tick re-shows the same state
    EXPECT_EQ(Shown(button), pictures[steps[i].shows]) << "step " << i << " after a tick";
  }
}

TEST_F(ImgBtnTest, ADisabledStripStillAnimatesAndPaints) {
  const TPngImage dis = Strip(
      3, [](uint32_t k) { return PatternImage(kW, kH, false, static_cast<uint8_t>(k + 40)); });
  button.SetFramesCount(3);
  button.SetDisPict(*PictureOf(dis));
  button.SetEnabled(false);
  EXPECT_EQ(Shown(button), dis) << "disabling shows the picture itself, not a frame";
  const auto& frames = button.Frames(TImgBtn::kDisabled);
  TBitmap surface = SentinelSurface(kW + 2, kH);
  button.SetLeft(2);
  button.AttachSurface(&surface);
  for (int i = 0; i < 4; ++i) {
    Tick();
    EXPECT_EQ(Shown(button), *frames[i % 3]->Png()) << i;
    button.Update();
    const auto p = frames[i % 3]->Png()->Pixel(kW - 1, kH - 1);
    EXPECT_EQ(surface.Pixel(kW + 1, kH - 1), (TColor{p[0], p[1], p[2], 255}));
    EXPECT_EQ(surface.Pixel(1, kH - 1), kSentinel);
  }
}

// A still button ticks once, for its first tick's work, and then waits for nothing; a strip
// ticks every interval while its window is seen; an interval of 0 never ticks.
TEST_F(ImgBtnTest, OnlyAnimatedButtonsKeepTicking) {
  struct Case {
    uint32_t frames;
    uint32_t interval;
    uint32_t expected_ticks;  // frame index changes and first-tick work over ten intervals
    bool ticking_after;
  };
  const std::vector<Case> cases = {{1, kTick, 1, false}, {3, kTick, 10, true}, {3, 0, 0, false}};
  for (const Case& c : cases) {
    TImgBtn b;
    b.SetBounds(0, 0, kW, kH);
    b.SetFramesCount(c.frames);
    b.SetInterval(c.interval);
    const TPngImage strip = Strip(c.frames, [](uint32_t k) {
      return PatternImage(kW, kH, false, static_cast<uint8_t>(k + 60));
    });
    b.SetUpPict(*PictureOf(strip));
    b.Picture().Assign(TPicture());  // only a tick shows the state's picture
    uint32_t ticks = 0;
    for (int i = 0; i < 10; ++i) {
      const uint32_t index = b.FrameIndex();
      const TGraphic* shown = b.Picture().Graphic();
      AdvanceTimers(std::max(c.interval, kTick));
      if (b.FrameIndex() != index || b.Picture().Graphic() != shown) ++ticks;
    }
    EXPECT_EQ(ticks, c.expected_ticks) << c.frames << " frames, interval " << c.interval;
    EXPECT_EQ(b.Ticking(), c.ticking_after) << c.frames << " frames, interval " << c.interval;
  }
}

// The animation rests while nothing shows the window and goes on from its frame once it is seen.
TEST_F(ImgBtnTest, AnUnseenButtonRestsAndResumesAtItsFrame) {
  button.SetFramesCount(3);
  button.SetUpPict(*PictureOf(Strip(
      3, [](uint32_t k) { return PatternImage(kW, kH, false, static_cast<uint8_t>(k + 80)); })));
  Tick();
  ASSERT_EQ(button.FrameIndex(), 1u);
  button.ShowingChanged(false);
  EXPECT_FALSE(button.Ticking());
  AdvanceTimers(kTick * 10);
  EXPECT_EQ(button.FrameIndex(), 1u);
  button.ShowingChanged(true);
  EXPECT_TRUE(button.Ticking());
  AdvanceTimers(kTick - 1);
  EXPECT_EQ(button.FrameIndex(), 1u) << "the wait starts anew when the window is seen";
  AdvanceTimers(1);
  EXPECT_EQ(button.FrameIndex(), 2u);
}

TEST_F(ImgBtnTest, AChangeFromAnyOtherPictureIsRefused) {
  TPicture stranger;
  try {
    button.OnChange(&stranger);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid picture!");
  }
}

// Animations of different intervals share the one schedule and each ticks at its own times,
// in the order they fall due; an entry may leave from its own tick.
TEST(AnimationScheduleTest, EachEntryTicksAtItsOwnInterval) {
  AnimationSchedule& schedule = AnimationSchedule::Instance();
  const uint64_t start = ManualClockNow();
  std::vector<std::pair<char, uint64_t>> ticks;
  const char fast = 'f', slow = 's', once = 'o';
  schedule.Add(&fast, 30, [&] { ticks.emplace_back('f', ManualClockNow() - start); });
  schedule.Add(&slow, 70, [&] { ticks.emplace_back('s', ManualClockNow() - start); });
  schedule.Add(&once, 50, [&] {
    ticks.emplace_back('o', ManualClockNow() - start);
    schedule.Remove(&once);
  });
  AdvanceTimers(150);
  schedule.Remove(&fast);
  schedule.Remove(&slow);
  const std::vector<std::pair<char, uint64_t>> expected = {
      {'f', 30}, {'o', 50}, {'f', 60}, {'s', 70}, {'f', 90}, {'f', 120}, {'s', 140}, {'f', 150}};
  EXPECT_EQ(ticks, expected);
  AdvanceTimers(300);
  EXPECT_EQ(ticks.size(), expected.size()) << "nothing ticks once every entry left";
  EXPECT_FALSE(schedule.Contains(&fast));
}

}  // namespace
