#pragma once

#include <string>

// What a message box shows, as plain data: code that only describes a box (a failure turned
// into the box its caller shows) needs this, not the Dialogs that show it.

enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageButtons { Ok, OkCancel, YesNo };
enum class MessageResult { Ok, Cancel, Yes, No };

struct MessageBoxRequest {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;

  friend bool operator==(const MessageBoxRequest&, const MessageBoxRequest&) = default;
};
