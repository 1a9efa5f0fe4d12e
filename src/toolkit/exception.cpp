#include "toolkit/exception.h"

#include "os/unicode.h"

Exception::Exception(std::u16string message)
    : message_(std::move(message)), utf8_(os::Utf16ToUtf8(message_)) {}
