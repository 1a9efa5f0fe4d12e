// Calls handed to the window thread while it sits in a real Win32 modal loop, and the end of the
// loop by WM_QUIT. Runs under Wine with the test's own thread as the window thread.
#include <windows.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "support/signal.h"
#include "support/watchdog.h"
#include "toolkit/application.h"
#include "toolkit/thread.h"

namespace {

using namespace std::chrono_literals;

class CallThread : public TThread {
 public:
  explicit CallThread(std::function<void(CallThread&)> body)
      : TThread(false), body_(std::move(body)) {}

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(CallThread&)> body_;
};

// The message box's window once it exists, looked for from a worker: there is no event for it.
HWND AwaitTopLevelWindow(const wchar_t* caption, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND window = FindWindowW(nullptr, caption)) return window;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

class ModalLoopTest : public testing::Test {
 protected:
  Watchdog watchdog_;
  TApplication application_;
};

TEST_F(ModalLoopTest, HandedOverCallsArriveWhileAMessageBoxRunsItsModalLoop) {
  enum class Handover { Synchronize, Queue };
  for (const Handover handover : {Handover::Synchronize, Handover::Queue}) {
    SCOPED_TRACE(handover == Handover::Synchronize ? "Synchronize" : "Queue");
    const wchar_t* caption =
        handover == Handover::Synchronize ? L"Synchronize test box" : L"Queue test box";
    bool in_message_box = false;  // both touched by the window thread only
    bool closed_by_handed_over_call = false;
    Signal closed;

    const auto close_box = [&] {
      HWND box = FindWindowW(nullptr, caption);
      if (!box || !in_message_box || !application_.IsWindowThread()) return;
      closed_by_handed_over_call = true;
      EndDialog(box, IDOK);
      closed.Set();
    };
    auto thread = MakeThread<CallThread>([&](CallThread& self) {
      if (!AwaitTopLevelWindow(caption, 10s)) return;
      if (handover == Handover::Synchronize) {
        self.Synchronize(close_box);
      } else {
        self.Queue(close_box);
      }
    });
    // Should the call never arrive, the box is closed from outside so that the test fails
    // instead of waiting for ever.
    std::thread rescuer([&] {
      if (closed.Await(15s)) return;
      if (HWND box = FindWindowW(nullptr, caption)) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    });

    in_message_box = true;
    const int answer =
        MessageBoxW(nullptr, L"Closed by a call from a worker thread.", caption, MB_OKCANCEL);
    in_message_box = false;
    rescuer.join();
    thread->WaitFor();

    EXPECT_EQ(answer, IDOK);
    EXPECT_TRUE(closed_by_handed_over_call);
  }
}

TEST_F(ModalLoopTest, QuitMessageEndsRun) {
  application_.Post([] { PostQuitMessage(0); });
  application_.Run();
  EXPECT_TRUE(application_.Terminated());
}

}  // namespace
