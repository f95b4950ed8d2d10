// TLogThread: an event generator. Once started, its body sends one numbered
// event a second, at a random level, under the source-object name SObject,
// through uled::WriteLog, until it is asked to stop.
#pragma once

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include <uled/ledger.h>

namespace leddemo {

class TLogThread {
 public:
  // Makes the thread object suspended: the body has not begun.
  TLogThread();
  // Waits for a running body to end (after setting the stop flag), then
  // releases the thread. Discards an error that ended the body.
  virtual ~TLogThread();
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;

  // Source-object name of every event; set it before Start.
  std::string SObject;

  // Starts the body on a thread of its own. Raises std::system_error when the
  // thread cannot be created.
  void Start();
  // Sets the stop flag and returns at once. The body reads the flag only
  // after each sleep.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // True once the body has ended, normally or by an error.
  bool Finished() const { return FFinished.load(); }

  // The message of event number `Counter`.
  static std::string EventMessage(std::int32_t Counter);
  // Next level from the process-wide level generator: 0..7, uniformly. The
  // generator has a fixed seed, so every run of the program draws the same
  // sequence; it is shared by every generator thread, under a lock.
  static uled::TLogLevel NextLevel();

  static constexpr int SleepMs = 1000;

 protected:
  // The thread body: draw a level, count, send, sleep, test the stop flag.
  virtual void Execute();

 private:
  void Run() noexcept;

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::exception_ptr FFatalException;
  std::thread FThread;
};

}  // namespace leddemo
