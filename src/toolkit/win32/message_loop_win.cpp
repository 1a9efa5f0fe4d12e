// The Win32 loop: PeekMessage/TranslateMessage/DispatchMessage until the queue is empty, then the
// loop schedule's due timers and waiting paints, then one MsgWaitForMultipleObjectsEx until a
// message arrives or the earliest timer falls due; after a wait that ended at the deadline the
// loop runs the timers and waits again without looking at the empty queue. Calls from other threads
// wait in a queue of our own; a message posted to a hidden message-only window tells the window
// thread to run the next one. Posting to a window, not to the thread, is what makes the calls
// arrive while a message box or dialog runs its own modal loop.
#include <windows.h>

#include <deque>
#include <mutex>

#include "toolkit/message_loop.h"
#include "toolkit/win32/loop_schedule_win.h"
#include "toolkit/win32/message_window.h"

namespace {

constexpr UINT kRunCall = WM_APP + 1;  // run the oldest queued call
constexpr UINT kWake = WM_APP + 2;     // nothing to run: only makes a waiting loop look again

class Win32MessageLoop final : public MessageLoop {
 public:
  Win32MessageLoop()
      : window_([this](UINT message, WPARAM, LPARAM) {
          if (message == kRunCall) RunOneCall();
        }) {}

  void Post(std::function<void()> call) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    RequestRunLocked();
  }

  void Wake() override {
    {
      std::lock_guard lock(mutex_);
      if (!calls_.empty()) RequestRunLocked();  // retries a request that failed to post
    }
    PostMessageW(window_.Handle(), kWake, 0, 0);
  }

  bool RunUntil(const std::function<bool()>& done) override {
    MSG message;
    bool may_hold_message = true;
    while (!done()) {
      // Due timers first, every round: a steady stream of messages (the pointer moving over
      // the window) does not hold the animation up.
      loop_schedule::RunDue();
      if (done()) return true;
      if (may_hold_message && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) return false;
        TranslateMessage(&message);
        DispatchMessageW(&message);
        continue;
      }
      may_hold_message = WaitForMessageOrDeadline();
    }
    return true;
  }

  void RunCallsUntil(const std::function<bool()>& done) override {
    while (true) {
      MSG message;
      // Only our window's messages: input and paint for other windows stay queued. WM_QUIT
      // belongs to no window, so it stays too, for the outer loop.
      while (PeekMessageW(&message, window_.Handle(), 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      if (done()) return;
      // Wakes on messages posted or sent after the PeekMessage above, so a post that raced
      // with the check of done() is not missed.
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_POSTMESSAGE | QS_SENDMESSAGE, 0);
    }
  }

  bool RunPending() override {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return false;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loop_schedule::RunDue();
    return true;
  }

 private:
  // Keeps one kRunCall message in flight while calls are queued: the queue of the thread stays
  // short however many calls wait, and each call gets its own message, so a call that enters a
  // modal loop does not hold up the ones behind it.
  void RequestRunLocked() {
    if (!run_requested_) run_requested_ = PostMessageW(window_.Handle(), kRunCall, 0, 0) != 0;
  }

  void RunOneCall() {
    std::function<void()> call;
    {
      std::lock_guard lock(mutex_);
      run_requested_ = false;
      if (calls_.empty()) return;
      call = std::move(calls_.front());
      calls_.pop_front();
      if (!calls_.empty()) RequestRunLocked();
    }
    call();
  }

  // Waits until a message is queued or the earliest timer falls due; false when the deadline
  // came first. The queue then holds nothing (a message queued meanwhile, even one posted by a
  // timer that just ran, ends the wait at once), so the loop can wait again without looking:
  // under Wine each look is a request to the server, and a second wait with other queue masks
  // than the last one costs another, so a frame of an animation costs the wait alone.
  static bool WaitForMessageOrDeadline() {
    return MsgWaitForMultipleObjectsEx(0, nullptr, loop_schedule::WaitMilliseconds(), QS_ALLINPUT,
                                       MWMO_INPUTAVAILABLE) != WAIT_TIMEOUT;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool run_requested_ = false;
  MessageWindow window_;  // last: destroyed first, so its handler never sees a dead queue
};

}  // namespace

std::unique_ptr<MessageLoop> MessageLoop::Create() { return std::make_unique<Win32MessageLoop>(); }
