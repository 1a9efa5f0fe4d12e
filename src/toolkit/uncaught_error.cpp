#include "toolkit/uncaught_error.h"

#include "os/unicode.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

std::optional<int> HandleUncaughtError(std::exception_ptr error) noexcept {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const ProcessExit& exit) {
      return exit.code;
    } catch (const Exception& exception) {
      CurrentDialogs().ShowError(exception.Message());
    } catch (const std::exception& exception) {
      CurrentDialogs().ShowError(os::Utf8ToUtf16(exception.what()));
    } catch (...) {
      CurrentDialogs().ShowError(u"An unknown error occurred.");
    }
  } catch (...) {
    // Showing the box failed (out of memory, or a test's Dialogs that throws): no one is left to
    // tell, and letting it escape would end the process.
  }
  return std::nullopt;
}
