#pragma once

#include <windows.h>

#include <functional>

// A hidden message-only window (parent HWND_MESSAGE): it never shows and receives no broadcasts,
// but messages posted to it are dispatched by any message loop of its thread, including the
// modal loops of message boxes and dialogs, which drop messages posted to the thread itself.
// Owns the window: destroys it, on the thread that made it, when the object goes.
class MessageWindow {
 public:
  using Handler = std::function<void(UINT message, WPARAM wparam, LPARAM lparam)>;

  // Messages from WM_APP on go to handler; the window's own (creation, destruction) do not.
  explicit MessageWindow(Handler handler);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND Handle() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Handler handler_;
  HWND window_ = nullptr;
};
