#pragma once

#include <functional>
#include <string>

#include "toolkit/control.h"

// The place for a news page: a hidden, window-less stand-in with the browser's rectangle and its
// three events. The launcher loads no page into it, so it hosts no browser engine; whoever
// embeds one raises these events from it.
class TNewsBrowser : public TControl {
 public:
  explicit TNewsBrowser(TControl* owner = nullptr) : TControl(owner) {}

  // The address of the page shown, empty while none is.
  const std::u16string& LocationURL() const { return location_; }
  void SetLocationURL(std::u16string address) { location_ = std::move(address); }

  std::function<void(TObject* sender, int readyState)> OnDocumentComplete;
  std::function<void(TObject* sender, const std::u16string& address, bool& cancel)>
      OnBeforeNavigate2;
  std::function<void(TObject* sender, bool& cancel)> OnNewWindow2;

 private:
  std::u16string location_;
};
