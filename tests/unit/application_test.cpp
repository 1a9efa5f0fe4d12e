#include "toolkit/application.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/scripted_dialogs.h"
#include "support/signal.h"
#include "support/watchdog.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

namespace {

// The test's own thread is the window thread.
class ApplicationTest : public testing::Test {
 protected:
  const std::thread::id window_thread_ = std::this_thread::get_id();
  Watchdog watchdog_;
  ScriptedDialogs dialogs_;
  TApplication application_;
};

TEST_F(ApplicationTest, TheCreatingThreadIsTheWindowThreadOfTheOneInstance) {
  EXPECT_EQ(&Application(), &application_);
  EXPECT_TRUE(application_.IsWindowThread());
  EXPECT_THROW(TApplication(), std::logic_error);

  bool window_thread_elsewhere = true;
  bool refused_elsewhere = false;
  std::thread other([&] {
    window_thread_elsewhere = application_.IsWindowThread();
    try {
      application_.ProcessMessages();
    } catch (const std::logic_error&) {
      refused_elsewhere = true;
    }
  });
  other.join();
  EXPECT_FALSE(window_thread_elsewhere);
  EXPECT_TRUE(refused_elsewhere);
}

TEST_F(ApplicationTest, CallsPostedFromAnotherThreadRunInOrderOnTheWindowThread) {
  std::vector<int> order;
  bool all_on_window_thread = true;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      application_.Post([&, i] {
        order.push_back(i);
        all_on_window_thread &= std::this_thread::get_id() == window_thread_;
      });
    }
    application_.Post([&] { application_.Terminate(); });
  });
  application_.Run();
  poster.join();
  EXPECT_EQ(order, (std::vector{0, 1, 2}));
  EXPECT_TRUE(all_on_window_thread);
  EXPECT_TRUE(application_.Terminated());
}

TEST_F(ApplicationTest, TerminateFromAnotherThreadEndsAWaitingRun) {
  Signal running;
  application_.Post([&] { running.Set(); });
  std::thread terminator([&] {
    if (running.Await()) application_.Terminate();
  });
  application_.Run();  // idle once the call ran: only Terminate can end it
  terminator.join();
  EXPECT_TRUE(application_.Terminated());
  application_.Run();  // already terminated: returns at once
}

TEST_F(ApplicationTest, ProcessMessagesRunsWhatIsPendingAndReturns) {
  int calls = 0;
  application_.ProcessMessages();  // nothing pending: must not wait
  application_.Post([&] { ++calls; });
  application_.Post([&] { ++calls; });
  EXPECT_EQ(calls, 0);  // posted calls never run inside Post
  application_.ProcessMessages();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(application_.Terminated());
}

TEST_F(ApplicationTest, AnErrorInAPostedCallIsShownAndTheLoopGoesOnUntilAnExit) {
  bool later_call_ran = false;
  application_.Post([] { throw Exception(u"Serwer nie odpowiada"); });
  application_.Post([&] { later_call_ran = true; });
  application_.Post([] { ExitProcessWith(7); });
  application_.Run();  // ended by the exit
  EXPECT_EQ(dialogs_.Errors(), std::vector<std::u16string>{u"Serwer nie odpowiada"});
  EXPECT_TRUE(later_call_ran);
  EXPECT_EQ(application_.ExitCode(), 7);
  EXPECT_TRUE(application_.Terminated());
}

}  // namespace
