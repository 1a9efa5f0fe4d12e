// The window description of TMainForm as data: the form's own settings and its 18 controls in
// index order (which is also their painting order), each with the name of the member
// BindControls binds to it. The pictures the description carries come from the image pack
// resource "TMAINFORM", numbered control index x 10 + role.
#include <array>

#include "app/game_name.h"
#include "app/main_form.h"
#include "app/required_resources.h"
#include "app/window_description.h"
#include "toolkit/memory_stream.h"

namespace {

constexpr TColor kButtonFace{240, 240, 240, 255};
constexpr TColor kLabelText{212, 212, 212, 255};

enum class Kind { Image, Bar, Button, Label, Panel };

struct ControlDescription {
  Kind kind;
  const char16_t* name;
  TRect bounds;  // left, top, right, bottom
  int tag = 0;
  bool enabled = true;
  bool visible = true;
  uint32_t pictures = 0;  // PictureRole bits the description carries
  uint32_t framesCount = 1;
  uint32_t interval = 1000;
  bool rightAligned = false;
  const char16_t* caption = nullptr;
};

constexpr TRect Box(int32_t left, int32_t top, int32_t width, int32_t height) {
  return {left, top, left + width, top + height};
}

constexpr uint32_t kStates = Bit(PictureRole::Displayed) | Bit(PictureRole::Up) |
                             Bit(PictureRole::Over) | Bit(PictureRole::Down);
constexpr uint32_t kBarImages = Bit(PictureRole::BarBackground) | Bit(PictureRole::Bar) |
                                Bit(PictureRole::Peak) | Bit(PictureRole::Decoration);

const std::array<ControlDescription, kDescriptionControls> kControls{{
    {Kind::Image, u"background", Box(0, 0, 835, 600)},
    {Kind::Bar, u"file_progress", Box(243, 334, 453, 23), 1, true, true, kBarImages},
    {Kind::Button, u"CloseBtn", Box(757, 89, 38, 24), 0, true, true, kStates},
    {Kind::Bar, u"total_progress", Box(243, 359, 453, 23), 1, true, true, kBarImages},
    {Kind::Button, u"MinBtn", Box(714, 89, 38, 24), 0, true, true, kStates},
    {Kind::Button, u"WebsiteBtn", Box(308, 216, 54, 64), 0, true, true, kStates},
    {Kind::Button, u"ForumBtn", Box(405, 8, 47, 64), 0, false, false,
     kStates & ~Bit(PictureRole::Displayed)},
    {Kind::Button, u"FbBtn", Box(583, 216, 66, 64), 0, true, true, kStates},
    {Kind::Button, u"CpBtn", Box(398, 216, 60, 64), 0, true, true, kStates},
    {Kind::Label, u"downloadStatus", Box(496, 380, 200, 15), 1, true, true, 0, 1, 1000, true},
    {Kind::Button, u"StartBtn", Box(375, 406, 201, 40), 0, false, true, 0, 60, 30},
    {Kind::Button, u"FullCheckBtn", Box(717, 323, 47, 74), 0, false, true, 0},
    {Kind::Label, u"lblStatus", Box(243, 322, 453, 15), 1, true, true, 0, 1, 1000, false,
     u"Loading..."},
    {Kind::Button, u"engBtn", Box(802, 53, 19, 12), 0, false, false,
     kStates | Bit(PictureRole::Disabled)},
    {Kind::Button, u"secondlangBtn", Box(802, 35, 19, 12), 100, false, false,
     kStates | Bit(PictureRole::Disabled)},
    {Kind::Label, u"speedStatus", Box(243, 380, 75, 15), 1},
    {Kind::Button, u"LbBtn", Box(492, 216, 59, 64), 0, true, true, kStates},
    {Kind::Panel, u"Panel1", Box(802, 8, 752, 21), 0, true, false, 0, 1, 1000, false, u"Panel1"},
}};

// Loads one picture of the description into picture, when the pack holds it.
void LoadPicture(TPngPack& pictures, size_t index, PictureRole role, TPicture& picture) {
  TPngImage image;
  pictures.GetImage(DescriptionPictureNumber(index, role), image);
  picture.SetGraphic(&image);
}

void LoadBarImage(TPngPack& pictures, size_t index, PictureRole role, TPngImage& image) {
  pictures.GetImage(DescriptionPictureNumber(index, role), image);
}

void Describe(TImgBtn& button, const ControlDescription& d, size_t index, TPngPack& pictures) {
  button.SetBounds(d.bounds.left, d.bounds.top, d.bounds.Width(), d.bounds.Height());
  button.SetTag(d.tag);
  button.SetAutoSize(true);
  button.SetFramesCount(d.framesCount);
  button.SetInterval(d.interval);
  const auto has = [&](PictureRole role) { return (d.pictures & Bit(role)) != 0; };
  if (has(PictureRole::Displayed))
    LoadPicture(pictures, index, PictureRole::Displayed, button.Picture());
  if (has(PictureRole::Down)) LoadPicture(pictures, index, PictureRole::Down, button.DownPict());
  if (has(PictureRole::Over)) LoadPicture(pictures, index, PictureRole::Over, button.OverPict());
  if (has(PictureRole::Up)) LoadPicture(pictures, index, PictureRole::Up, button.UpPict());
  if (has(PictureRole::Disabled))
    LoadPicture(pictures, index, PictureRole::Disabled, button.DisPict());
  if (!d.enabled) button.SetEnabled(false);
  button.SetVisible(d.visible);
}

void Describe(TALProgressBar& bar, const ControlDescription& d, size_t index, TPngPack& pictures) {
  bar.SetBounds(d.bounds.left, d.bounds.top, d.bounds.Width(), d.bounds.Height());
  bar.SetTag(d.tag);
  bar.SetMax(100);
  bar.SetPeakX(-1);
  // Loaded in place, as a description streams them: no resizing, transparency kept.
  LoadBarImage(pictures, index, PictureRole::BarBackground, bar.Background());
  LoadBarImage(pictures, index, PictureRole::Bar, bar.Bar());
  LoadBarImage(pictures, index, PictureRole::Peak, bar.Peak());
  LoadBarImage(pictures, index, PictureRole::Decoration, bar.Decoration());
  bar.Invalidate();
}

void Describe(TLabel& label, const ControlDescription& d) {
  label.SetBounds(d.bounds.left, d.bounds.top, d.bounds.Width(), d.bounds.Height());
  label.SetTag(d.tag);
  label.SetFont({u"Trajan Pro", -11, kLabelText, TFontQuality::fqClearType});
  label.SetAlignment(d.rightAligned ? TAlignment::taRightJustify : TAlignment::taLeftJustify);
  if (d.caption) label.SetCaption(d.caption);
}

}  // namespace

int32_t DescriptionPictureNumber(size_t controlIndex, PictureRole role) {
  return static_cast<int32_t>(controlIndex) * 10 + static_cast<int32_t>(role);
}

void TMainForm::LoadDescription() {
  SetClassName(u"TMainForm");
  SetCaption(GameName());
  SetBounds(Left(), Top(), 835, 600);  // no border: the client is the whole window
  SetColor(kButtonFace);
  SetTransparentColorValue(kButtonFace);
  SetCentred(true);

  TPngPack pictures;
  LoadPackOrExit(pictures, ResourceId(kDescriptionResource));
  for (size_t index = 0; index < kControls.size(); ++index) {
    const ControlDescription& d = kControls[index];
    switch (d.kind) {
      case Kind::Image: {
        auto* image = AddControl<TImage>(d.name);
        image->SetBounds(d.bounds.left, d.bounds.top, d.bounds.Width(), d.bounds.Height());
        image->SetAutoSize(true);
        break;
      }
      case Kind::Bar: {
        auto* bar = AddControl<TALProgressBar>(d.name);
        Describe(*bar, d, index, pictures);
        break;
      }
      case Kind::Button: {
        auto* button = AddControl<TImgBtn>(d.name);
        Describe(*button, d, index, pictures);
        break;
      }
      case Kind::Label: {
        auto* label = AddControl<TLabel>(d.name);
        Describe(*label, d);
        break;
      }
      case Kind::Panel: {
        auto* panel = AddControl<TPanel>(d.name);
        panel->SetBounds(d.bounds.left, d.bounds.top, d.bounds.Width(), d.bounds.Height());
        panel->SetCaption(d.caption);
        panel->SetVisible(false);
        break;
      }
    }
  }
  BindControls();
}
