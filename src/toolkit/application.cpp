#include "toolkit/application.h"

#include <stdexcept>
#include <string>

#include "toolkit/form.h"
#include "toolkit/message_loop.h"
#include "toolkit/uncaught_error.h"

namespace {
std::atomic<TApplication*> instance{nullptr};
}

TApplication::TApplication() : window_thread_(std::this_thread::get_id()) {
  TApplication* none = nullptr;
  if (!instance.compare_exchange_strong(none, this)) {
    throw std::logic_error("a TApplication exists already");
  }
  try {
    loop_ = MessageLoop::Create();
  } catch (...) {
    instance.store(nullptr);
    throw;
  }
}

TApplication::~TApplication() {
  DestroyForms();
  instance.store(nullptr);
  loop_.reset();  // calls still queued are destroyed unrun; a Synchronize waiting on one fails
}

void TApplication::Run() {
  RequireWindowThread("Run");
  if (!loop_->RunUntil([this] { return terminated_.load(); })) terminated_.store(true);
}

void TApplication::Terminate() {
  terminated_.store(true);
  loop_->Wake();
}

void TApplication::ProcessMessages() {
  RequireWindowThread("ProcessMessages");
  if (!loop_->RunPending()) terminated_.store(true);
}

void TApplication::Post(std::function<void()> call) {
  loop_->Post([this, call = std::move(call)] { RunHandled(call); });
}

void TApplication::RunCallsUntil(const std::function<bool()>& done) {
  RequireWindowThread("RunCallsUntil");
  loop_->RunCallsUntil(done);
}

void TApplication::Wake() { loop_->Wake(); }

void TApplication::AdoptForm(std::unique_ptr<TForm> form) {
  RequireWindowThread("AdoptForm");
  if (!main_form_) main_form_ = form.get();
  forms_.push_back(std::move(form));
}

void TApplication::DestroyForms() {
  while (!forms_.empty()) {
    std::unique_ptr<TForm> last = std::move(forms_.back());
    forms_.pop_back();
    if (last.get() == main_form_) main_form_ = nullptr;
    last.reset();
  }
}

void TApplication::Minimize() {
  if (main_form_ && main_form_->Window()) main_form_->Window()->Minimize();
}

void TApplication::RequireWindowThread(const char* member) const {
  if (!IsWindowThread()) {
    throw std::logic_error(std::string("TApplication::") + member +
                           " called outside the window thread");
  }
}

void TApplication::RunHandled(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    if (const std::optional<int> code = HandleUncaughtError(std::current_exception())) {
      exit_code_ = code;
      Terminate();
    }
  }
}

TApplication& Application() {
  TApplication* application = instance.load();
  if (!application) throw std::logic_error("there is no TApplication");
  return *application;
}

TApplication* ApplicationOrNull() noexcept { return instance.load(); }
