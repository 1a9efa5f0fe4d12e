#pragma once

#include <memory>

#include "toolkit/graphic.h"
#include "toolkit/object.h"

class TPngImage;
class TStream;

// Holds at most one graphic, its own copy: assigning copies, never shares. OnChange runs after
// every change of the held graphic, with the picture as sender.
class TPicture : public TObject {
 public:
  TPicture() = default;

  const TGraphic* Graphic() const { return graphic_.get(); }
  // The held graphic when it is a PNG image, otherwise nullptr.
  const TPngImage* Png() const;
  uint32_t Width() const { return graphic_ ? graphic_->Width() : 0; }
  uint32_t Height() const { return graphic_ ? graphic_->Height() : 0; }
  bool Empty() const { return !graphic_ || graphic_->Empty(); }

  // Holds a copy of graphic (nothing for nullptr).
  void SetGraphic(const TGraphic* graphic);
  void Assign(const TPicture& source) { SetGraphic(source.Graphic()); }
  // Takes graphic over without copying.
  void Adopt(std::unique_ptr<TGraphic> graphic);
  // Reads one PNG image from the stream; on failure the picture is left unchanged.
  void LoadFromStream(TStream& stream);
  void Clear() { Adopt(nullptr); }
  // For whoever changed the held graphic in place.
  void Changed();

  TNotifyEvent OnChange;

 private:
  std::unique_ptr<TGraphic> graphic_;
};
