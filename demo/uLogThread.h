// TLogThread: an event generator. Once started, its body sends one numbered
// event a second, at a random level, under the source-object name SObject,
// through uled::WriteLog, until it is asked to stop or an event cannot be
// written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <uled/ledger.h>

namespace leddemo {

class TLogThread {
 public:
  // Called on the generator's own thread when an error has ended the body,
  // with the error's text; the body sends nothing after it.
  using TErrorEvent = std::function<void(const std::string& Message)>;

  // Makes the thread object suspended: the body has not begun.
  TLogThread();
  // Sets the stop flag, wakes a sleeping body and waits for it to end, then
  // releases the thread.
  virtual ~TLogThread();
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;

  // Source-object name of every event; set it before Start.
  std::string SObject;
  // Told of an error that ends the body; set it before Start.
  TErrorEvent OnError;
  // Called on the generator's own thread as the last thing it does, however
  // the body ended (after Finished() became true); set it before Start.
  std::function<void()> OnFinished;

  // Starts the body on a thread of its own. Raises std::system_error when the
  // thread cannot be created.
  void Start();
  // Sets the stop flag, cuts a pause short and returns at once. The body
  // tests the flag after each event's pause and before each event, so no
  // event follows it. True when a write is under way (it may wait for a file
  // that another process holds): the body ends once that write has. False
  // when the body sends nothing more: it ends at once.
  bool Terminate();
  bool Terminated() const { return FTerminated.load(); }
  // True once the body has ended, normally or by an error.
  bool Finished() const { return FFinished.load(); }
  // The text of the error that ended the body; empty while none did. Read it
  // once Finished() is true.
  const std::string& ErrorMessage() const { return FErrorMessage; }

  // The message of event number `Counter`.
  static std::string EventMessage(std::int32_t Counter);
  // Next level from the process-wide level generator: 0..7, uniformly. The
  // generator has a fixed seed, so every run of the program draws the same
  // sequence; it is shared by every generator thread, under a lock.
  static uled::TLogLevel NextLevel();
  // The text shown for an error that ended a body: the library's write error
  // with its file and the system's reason, else the exception's own text.
  static std::string ErrorText(std::exception_ptr Error);

  static constexpr int SleepMs = 1000;

 protected:
  // The thread body: draw a level, count, send, pause, test the stop flag.
  virtual void Execute();
  // Pauses for `Ms` milliseconds or until Terminate, whichever comes first.
  void Pause(int Ms);

 private:
  void Run() noexcept;

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  bool FWriting = false;  // the body is in WriteLog; guarded by FWakeLock
  std::mutex FWakeLock;
  std::condition_variable FWake;
  std::string FErrorMessage;
  std::thread FThread;
};

}  // namespace leddemo
