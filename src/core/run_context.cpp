#include "core/run_context.h"

#include "core/progress_text.h"
#include "os/clock.h"
#include "os/codepage.h"
#include "os/unicode.h"

RunContext::RunContext(const DownloadSettings& settings, RunView& view,
                       std::function<int64_t()> counter, std::function<bool()> stopped,
                       Transport transport)
    : settings_(settings),
      view_(view),
      counter_(std::move(counter)),
      stopped_(std::move(stopped)),
      transport_(std::move(transport)),
      frequency_(os::PerformanceFrequency()),
      caBundle_(os::ToNarrow(settings_.caBundlePath)),
      retry_(std::chrono::milliseconds(settings_.limits.retryFirstPauseMs),
             std::chrono::seconds(settings_.limits.retryOutageSeconds)) {}

RunContext::~RunContext() = default;

void RunContext::Display() {
  view_.Show(pending_);
  pending_.Clear();
}

void RunContext::SetButtons(bool enabled) { view_.ShowButtons(enabled); }

void RunContext::ShowTaskbarState(TaskbarProgress::State state) { view_.ShowTaskbarState(state); }

std::u16string RunContext::Text(StatusKey key) const {
  return settings_.texts->Text(static_cast<size_t>(StatusTag(key)));
}

void RunContext::SetStatus(StatusKey key) {
  pending_.SetStatusKey(StatusTag(key));
  pending_.SetStatusText(Text(key));
}

void RunContext::SetDownloadingStatus(const std::u16string& path) {
  pending_.SetStatusKey(-StatusTag(StatusKey::Downloading));
  pending_.SetStatusText(StatusWithArgument(Text(StatusKey::Downloading), path), path);
}

void RunContext::SetRetryingStatus(int64_t seconds) {
  pending_.SetStatusKey(StatusTag(StatusKey::RetryingIn));
  pending_.SetStatusText(StatusWithArgument(Text(StatusKey::RetryingIn), os::DecimalText(seconds)));
}

bool RunContext::WaitToRetry(size_t attempt) {
  if (Stopped()) return false;
  const RetryBudget::Clock::time_point now = RetryBudget::Clock::now();
  const std::optional<std::chrono::milliseconds> pause = retry_.Pause(attempt, now);
  if (!pause) return false;
  ++delivery_.retries;
  const RetryBudget::Clock::time_point until = now + *pause;
  int64_t shown = 0;
  return retry_.WaitOut(
      until, [this] { return Stopped(); },
      [this, until, &shown] {
        const int64_t seconds = CountdownSeconds(until, RetryBudget::Clock::now());
        if (seconds == shown) return;
        SetRetryingStatus(seconds);
        Display();
        shown = seconds;
      });
}

void RunContext::ShowBox(const MessageBoxRequest& box) {
  view_.Settle();
  view_.ShowBox(box);
}

void RunContext::Fail(const RunFailure& failure) {
  failed_ = true;
  pending_.SetStatusKey(StatusTag(StatusKey::CouldNotUpdate));
  if (!Stopped()) {
    ShowBox(FailureBox(failure, Text(StatusKey::PathIsCaseSensitive), settings_.causes));
  }
  pending_.SetStatusText(Text(StatusKey::CouldNotUpdate));
  Display();
}

void RunContext::ReportFailure(const std::u16string& text, const std::u16string& caption,
                               const FailureCause& cause) {
  Fail(RunFailure::OwnBoxOf({text, caption, MessageIcon::Error, MessageButtons::Ok}, cause));
}

void RunContext::ReportFailedTransfer(const std::u16string& what, const FailureCause& cause) {
  Fail(RunFailure::TransferOf(what, cause));
}

TransferResult RunContext::Transfer(TransferHandle& handle, const std::string& address,
                                    TransferCallback write, void* state,
                                    const TransferOptions& options) {
  TransferOptions bounded = options;
  bounded.limits = &settings_.limits;
  // A caller's own stop (one request of several being called off) comes on top of the run's.
  bounded.stop = [this, own = options.stop] { return Stopped() || (own && own()); };
  if (transport_) return transport_(address, write, state, bounded);
  return PerformTransfer(handle, address, caBundle_, write, state, bounded);
}

bool RunContext::OpenHandle() {
  handle_ = std::make_unique<TransferHandle>();
  return static_cast<bool>(*handle_);
}
