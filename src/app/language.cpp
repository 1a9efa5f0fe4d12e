// The interface language: texts from the string table block of the language base, the font
// its first text names, and the language's pictures of the start and full-check buttons.
#include <utility>

#include "app/interface_fonts.h"
#include "app/main_form.h"
#include "core/progress_text.h"
#include "toolkit/resources.h"

namespace {

LanguageTable::Texts LanguageBlock(int32_t base) {
  LanguageTable::Texts texts;
  for (int64_t id = base;; ++id) {
    std::u16string text = LoadResourceString(static_cast<unsigned>(id));
    if (text.empty()) return texts;
    texts.push_back(std::move(text));
  }
}

// Image number in the pack -> the state pictures it becomes; shown too when the button is in
// the state the picture belongs to.
void ApplyPicture(TImgBtn& button, const TPngImage& image, bool disabledPicture) {
  if (disabledPicture) {
    button.DisPict().SetGraphic(&image);
    if (!button.Enabled()) button.Picture().SetGraphic(&image);
  } else {
    button.UpPict().SetGraphic(&image);
    button.DownPict().SetGraphic(&image);
    if (button.Enabled()) button.Picture().SetGraphic(&image);
  }
}

}  // namespace

void TMainForm::ApplyLanguage(const std::u16string& argument) {
  languageTable.Replace(LanguageBlock(languageBase));
  const auto texts = languageTable.Snapshot();
  const std::u16string family = FontFamilyName(texts->empty() ? std::u16string() : texts->at(0));
  const int key = lblStatus->Tag();
  if (key != 0) {
    if (key < 0) {
      lblStatus->SetCaption(StatusWithArgument(
          languageTable.Text(static_cast<size_t>(-static_cast<int64_t>(key))), argument));
    } else {
      lblStatus->SetCaption(languageTable.Text(static_cast<size_t>(key)));
    }
    for (TLabel* label : {lblStatus, speedStatus, downloadStatus}) label->SetFontName(family);
  }
  ApplyButtonPictures();
}

// Images base + 50 to base + 55 in order: the full-check button's three, then the start
// button's: disabled, up (and down), over.
void TMainForm::ApplyButtonPictures() {
  TPngImage image;
  for (const auto& [button, first] : {std::pair{FullCheckBtn, 50}, std::pair{StartBtn, 53}}) {
    imagePack.GetImage(languageBase + first, image);
    ApplyPicture(*button, image, true);
    imagePack.GetImage(languageBase + first + 1, image);
    ApplyPicture(*button, image, false);
    imagePack.GetImage(languageBase + first + 2, image);
    button->OverPict().SetGraphic(&image);
  }
}

void TMainForm::engBtnClick(TObject*) { SwitchLanguage(*engBtn); }
void TMainForm::secondlangBtnClick(TObject*) { SwitchLanguage(*secondlangBtn); }

void TMainForm::SwitchLanguage(const TImgBtn& button) {
  if (button.Tag() == languageBase) return;
  const std::u16string argument = lblStatus->Tag() < 0 ? statusArgument : std::u16string();
  languageBase = button.Tag();
  ApplyLanguage(argument);
}
