#include "toolkit/thread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/scripted_dialogs.h"
#include "support/signal.h"
#include "support/watchdog.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

namespace {

using namespace std::chrono_literals;

// A thread whose Execute the test supplies.
class TestThread : public TThread {
 public:
  using Body = std::function<void(TestThread&)>;

  explicit TestThread(Body body, bool createSuspended = false)
      : TThread(createSuspended), body_(std::move(body)) {}

 protected:
  void Execute() override { body_(*this); }

 private:
  Body body_;
};

// Only MakeThread makes a thread, so that destroying it always shuts it down first.
static_assert(std::is_abstract_v<TestThread>);

ThreadHandle<TestThread> StartThread(TestThread::Body body) {
  return MakeThread<TestThread>(std::move(body));
}

ThreadHandle<TestThread> SuspendedThread(TestThread::Body body) {
  return MakeThread<TestThread>(std::move(body), /*createSuspended=*/true);
}

// The test's own thread is the window thread.
class ThreadTest : public testing::Test {
 protected:
  const std::thread::id window_thread_ = std::this_thread::get_id();
  Watchdog watchdog_;
  ScriptedDialogs dialogs_;
  TApplication application_;
};

TEST_F(ThreadTest, SynchronizeRunsOnTheWindowThreadAndReturnsAfterTheCall) {
  std::thread::id ran_on;
  bool call_done = false;
  bool done_when_synchronize_returned = false;
  auto thread = StartThread([&](TestThread& self) {
    self.Synchronize([&] {
      // Slow on purpose: a Synchronize that returned early would see call_done still false.
      std::this_thread::sleep_for(50ms);
      ran_on = std::this_thread::get_id();
      call_done = true;
    });
    done_when_synchronize_returned = call_done;
  });
  thread->WaitFor();
  EXPECT_EQ(ran_on, window_thread_);
  EXPECT_TRUE(done_when_synchronize_returned);
}

TEST_F(ThreadTest, SynchronizeRethrowsTheCallsExceptionInTheCallingThread) {
  std::u16string caught;
  auto thread = StartThread([&](TestThread& self) {
    try {
      self.Synchronize([] { throw Exception(u"Brak miejsca na dysku"); });
    } catch (const Exception& error) {
      caught = error.Message();
    }
  });
  thread->WaitFor();
  EXPECT_EQ(caught, u"Brak miejsca na dysku");
  EXPECT_TRUE(dialogs_.Errors().empty());
}

TEST_F(ThreadTest, SynchronizeAndQueueOnTheWindowThreadRunAtOnce) {
  auto thread = SuspendedThread([](TestThread&) {});
  int calls = 0;
  thread->Synchronize([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  thread->Queue([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

// The deadlock this guards against: the window thread waits for a worker that waits for the
// window thread.
TEST_F(ThreadTest, WaitForOnTheWindowThreadKeepsRunningHandedOverCalls) {
  constexpr int kRounds = 5;
  int synchronized_calls = 0;
  int queued_calls = 0;
  bool all_on_window_thread = true;
  bool on_terminate_ran = false;
  auto thread = SuspendedThread([&](TestThread& self) {
    for (int round = 0; round < kRounds; ++round) {
      self.Queue([&] {
        all_on_window_thread &= std::this_thread::get_id() == window_thread_;
        ++queued_calls;
      });
      self.Synchronize([&] {
        all_on_window_thread &= std::this_thread::get_id() == window_thread_;
        ++synchronized_calls;
      });
    }
  });
  thread->OnTerminate = [&] { on_terminate_ran = true; };
  thread->Start();
  thread->WaitFor();
  EXPECT_EQ(synchronized_calls, kRounds);
  EXPECT_EQ(queued_calls, kRounds);  // queued before OnTerminate, so run before it
  EXPECT_TRUE(all_on_window_thread);
  EXPECT_TRUE(on_terminate_ran);
  EXPECT_TRUE(thread->Finished());
}

TEST_F(ThreadTest, QueueReturnsWithoutWaitingForTheWindowThread) {
  Signal queued;
  bool ran = false;
  std::thread::id ran_on;
  auto thread = StartThread([&](TestThread& self) {
    self.Queue([&] {
      ran = true;
      ran_on = std::this_thread::get_id();
    });
    queued.Set();
  });
  // The window thread runs no loop until WaitFor, so only a Queue that does not wait returns.
  ASSERT_TRUE(queued.Await());
  EXPECT_FALSE(ran);
  thread->WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, window_thread_);
}

TEST_F(ThreadTest, QueuedCallsOfADestroyedThreadNeverRun) {
  Signal queued;
  bool ran = false;
  auto thread = StartThread([&](TestThread& self) {
    // Uses the thread object: run after its destruction, this would read freed memory.
    self.Queue([&self, &ran] { ran = self.Started(); });
    queued.Set();
  });
  ASSERT_TRUE(queued.Await());
  thread.reset();  // its WaitFor runs handed-over calls, but this one is discarded first
  application_.ProcessMessages();
  EXPECT_FALSE(ran);
}

TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterStart) {
  std::atomic<bool> ran{false};
  auto thread = SuspendedThread([&](TestThread&) { ran = true; });
  EXPECT_THROW(thread->WaitFor(), std::logic_error);  // would wait forever
  // Gives a thread that was started by mistake the time to show it; there is no event to await.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(thread->Started());
  thread->Start();
  thread->WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread->Finished());
  EXPECT_THROW(thread->Start(), std::logic_error);
}

TEST_F(ThreadTest, DestroyingANeverStartedThreadSkipsExecuteButAnnouncesTheEnd) {
  bool executed = false;
  bool on_terminate_ran = false;
  {
    auto thread = SuspendedThread([&](TestThread&) { executed = true; });
    thread->OnTerminate = [&] { on_terminate_ran = true; };
  }
  EXPECT_FALSE(executed);
  EXPECT_TRUE(on_terminate_ran);
}

TEST_F(ThreadTest, DestroyingARunningThreadTerminatesItAndWaitsForIt) {
  Signal running;
  bool saw_terminated = false;
  {
    auto thread = StartThread([&](TestThread& self) {
      running.Set();
      while (!self.Terminated()) std::this_thread::yield();
      saw_terminated = true;
    });
    ASSERT_TRUE(running.Await());
  }
  EXPECT_TRUE(saw_terminated);
}

TEST_F(ThreadTest, ErrorsEscapingExecuteAreShownOrRecordedAndTheThreadEnds) {
  struct Case {
    const char* name;
    std::function<void()> execute;
    std::vector<std::u16string> shown;
    std::optional<int> exit_code;
  };
  const Case cases[] = {
      {"Exception",
       [] { throw Exception(u"Nie mo\u017Cna zapisa\u0107 pliku"); },
       {u"Nie mo\u017Cna zapisa\u0107 pliku"},
       std::nullopt},
      {"std::exception",
       [] { throw std::runtime_error("disk full"); },
       {u"disk full"},
       std::nullopt},
      {"other", [] { throw 42; }, {u"An unknown error occurred."}, std::nullopt},
      {"ProcessExit", [] { ExitProcessWith(3); }, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t errors_before = dialogs_.Errors().size();
    bool on_terminate_ran = false;
    auto thread = SuspendedThread([&](TestThread&) { c.execute(); });
    thread->OnTerminate = [&] { on_terminate_ran = true; };
    thread->Start();
    thread->WaitFor();
    const std::vector<std::u16string> errors = dialogs_.Errors();
    EXPECT_EQ(std::vector(errors.begin() + errors_before, errors.end()), c.shown);
    EXPECT_EQ(thread->ExitCode(), c.exit_code);
    EXPECT_TRUE(on_terminate_ran);
    EXPECT_TRUE(thread->Finished());
  }
}

TEST_F(ThreadTest, OnTerminateRunsOnTheWindowThreadAfterExecuteReturned) {
  std::atomic<bool> execute_returned{false};
  std::thread::id ran_on;
  bool execute_had_returned = false;
  bool finished_too_early = true;
  auto thread = SuspendedThread([&](TestThread&) { execute_returned = true; });
  thread->OnTerminate = [&] {
    ran_on = std::this_thread::get_id();
    execute_had_returned = execute_returned;
    finished_too_early = thread->Finished();
    application_.Terminate();
  };
  thread->Start();
  application_.Run();  // until OnTerminate ends it
  thread->WaitFor();
  EXPECT_EQ(ran_on, window_thread_);
  EXPECT_TRUE(execute_had_returned);
  EXPECT_FALSE(finished_too_early);
  EXPECT_TRUE(thread->Finished());
}

TEST_F(ThreadTest, ManyThreadsHandOverCallsWhileTheLoopRuns) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  int calls = 0;  // touched by the window thread only
  int threads_ended = 0;
  std::vector<ThreadHandle<TestThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    auto thread = SuspendedThread([&](TestThread& self) {
      for (int round = 0; round < kRounds; ++round) {
        self.Queue([&] { ++calls; });
        self.Synchronize([&] { ++calls; });
      }
    });
    thread->OnTerminate = [&] {
      if (++threads_ended == kThreads) application_.Terminate();
    };
    threads.push_back(std::move(thread));
  }
  for (auto& thread : threads) thread->Start();
  application_.Run();
  EXPECT_EQ(calls, 2 * kThreads * kRounds);
}

}  // namespace
