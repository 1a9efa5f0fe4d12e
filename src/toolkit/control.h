#pragma once

#include <string>

// The base of every control: identity, the meaning-carrying Tag, and the visible and enabled
// states. Controls belong to the window thread; nothing here is safe to call from another.
class TControl {
 public:
  TControl() = default;
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::u16string& Name() const { return name_; }
  void SetName(std::u16string name) { name_ = std::move(name); }

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible) { visible_ = visible; }

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled) { enabled_ = enabled; }

 private:
  std::u16string name_;
  int tag_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
};
