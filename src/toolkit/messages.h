#pragma once

#include <cstdint>

// A window message as a form's dispatch sees it, on every backend: the Win32 window procedure
// hands each message over in this form, and the headless backend and tests build them. Result
// is what the window procedure returns for the message.
struct TMessage {
  uint32_t Msg = 0;
  uintptr_t WParam = 0;
  intptr_t LParam = 0;
  intptr_t Result = 0;
};

// The message numbers and answers the toolkit and its forms handle; the values are the system's.
inline constexpr uint32_t kWmMove = 0x0003;
inline constexpr uint32_t kWmPaint = 0x000F;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmEraseBkgnd = 0x0014;
inline constexpr uint32_t kWmNcHitTest = 0x0084;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;
inline constexpr uint32_t kWmMButtonDown = 0x0207;
inline constexpr uint32_t kWmMButtonUp = 0x0208;
inline constexpr uint32_t kWmMouseLeave = 0x02A3;

// The virtual-key codes a key message carries in WParam.
inline constexpr uint16_t kVkReturn = 0x0D;
inline constexpr uint16_t kVkEscape = 0x1B;

// A key message's LParam has bit 30 set when the key was already down: the system repeats the
// press while the key is held.
inline bool KeyWasDown(intptr_t lparam) {
  return (static_cast<uintptr_t>(lparam) & (uintptr_t{1} << 30)) != 0;
}

inline constexpr intptr_t kHtClient = 1;
inline constexpr intptr_t kHtCaption = 2;

// Mouse messages carry the position as two signed 16-bit halves of LParam, as screen positions
// of WM_NCHITTEST do.
inline int32_t MessageX(intptr_t lparam) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uintptr_t>(lparam) & 0xFFFFu));
}
inline int32_t MessageY(intptr_t lparam) {
  return static_cast<int16_t>(
      static_cast<uint16_t>((static_cast<uintptr_t>(lparam) >> 16) & 0xFFFFu));
}
inline intptr_t PointParam(int32_t x, int32_t y) {
  const auto low = static_cast<uint16_t>(static_cast<int16_t>(x));
  const auto high = static_cast<uint16_t>(static_cast<int16_t>(y));
  return static_cast<intptr_t>((uintptr_t{high} << 16) | uintptr_t{low});
}
