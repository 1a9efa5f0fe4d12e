#include "toolkit/picture.h"

#include "toolkit/png_image.h"

const TPngImage* TPicture::Png() const { return dynamic_cast<const TPngImage*>(graphic_.get()); }

void TPicture::SetGraphic(const TGraphic* graphic) { Adopt(graphic ? graphic->Clone() : nullptr); }

void TPicture::Adopt(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
  Changed();
}

void TPicture::LoadFromStream(TStream& stream) {
  auto png = std::make_unique<TPngImage>();
  png->LoadFromStream(stream);
  Adopt(std::move(png));
}

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}
