#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class MessageLoop;
class TForm;

// The application's message loop and the thread that runs it, the window thread: windows live
// there, and calls that worker threads hand over (TThread::Synchronize, TThread::Queue) run
// there. The thread that constructs the one TApplication becomes the window thread. Whoever owns
// the loop makes the instance (the launcher's WinMain, a test fixture, a command-line runner)
// and keeps it until every TThread that hands calls to it is gone; it is destroyed on the window
// thread.
class TApplication {
 public:
  // Throws std::logic_error when another TApplication exists.
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Runs the loop (window messages and handed-over calls) until Terminate is called or, on
  // Windows, WM_QUIT arrives. Returns at once when already terminated. Window thread only.
  void Run();
  // Asks the loop to end: Run returns once the call or message it is running returns. Any thread.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Runs everything pending, then returns without waiting. Window thread only.
  void ProcessMessages();

  bool IsWindowThread() const { return std::this_thread::get_id() == window_thread_; }

  // Hands a call to the window thread and returns at once; any thread, the window thread too
  // (the call then runs from the loop, later). An exception escaping the call is handled as at
  // the top of a thread (HandleUncaughtError); a ProcessExit also terminates the loop.
  void Post(std::function<void()> call);
  // Runs handed-over calls, and no other window messages, until done() returns true once none
  // is pending; done is checked again whenever Wake is called. For a window thread that must
  // wait for a worker without ignoring its calls. Window thread only.
  void RunCallsUntil(const std::function<bool()>& done);
  // Makes a waiting Run or RunCallsUntil check its condition again. Any thread.
  void Wake();

  // Forms. The application owns the forms made with CreateForm (form.h); the first is the main
  // form. DestroyForms destroys them, the last made first; the destructor does it too.
  void AdoptForm(std::unique_ptr<TForm> form);
  TForm* MainForm() const { return main_form_; }
  void DestroyForms();
  // Minimises the application: its main window, and with it the windows it owns.
  void Minimize();

  // The code of a ProcessExit that escaped a handed-over call (tests only: the real ExitProcess
  // does not return). Window thread only.
  std::optional<int> ExitCode() const { return exit_code_; }

 private:
  void RequireWindowThread(const char* member) const;
  void RunHandled(const std::function<void()>& call);

  std::thread::id window_thread_;
  std::unique_ptr<MessageLoop> loop_;
  std::vector<std::unique_ptr<TForm>> forms_;
  TForm* main_form_ = nullptr;
  std::atomic<bool> terminated_{false};
  std::optional<int> exit_code_;
};

// The one TApplication; throws std::logic_error when there is none.
TApplication& Application();
// The one TApplication, or nullptr when there is none.
TApplication* ApplicationOrNull() noexcept;
