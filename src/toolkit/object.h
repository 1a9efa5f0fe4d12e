#pragma once

#include <functional>

// The common base of everything that can be the sender of an event: an event handler is told
// which object raised it and may compare that pointer with the objects it knows.
class TObject {
 public:
  TObject() = default;
  virtual ~TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
