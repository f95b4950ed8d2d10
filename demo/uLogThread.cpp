#include "uLogThread.h"

#include <chrono>
#include <random>

#include <uled/errors.h>
#include <uled/log_def_list.h>

namespace leddemo {

namespace {

// The level generator of the process: never seeded from a clock, so every
// run draws the same levels.
std::mutex g_levelLock;
std::mt19937 g_levelSource;  // its default seed

}  // namespace

TLogThread::TLogThread() = default;

TLogThread::~TLogThread() {
  if (FThread.joinable()) {
    Terminate();
    FThread.join();
  }
}

void TLogThread::Start() { FThread = std::thread(&TLogThread::Run, this); }

bool TLogThread::Terminate() {
  bool writing = false;
  {
    // Under the lock, so a body that has just tested the flag is already
    // waiting when the wake-up comes, and one about to write sees the flag.
    std::lock_guard<std::mutex> guard(FWakeLock);
    FTerminated.store(true);
    writing = FWriting;
  }
  FWake.notify_all();
  return writing;
}

void TLogThread::Pause(int Ms) {
  std::unique_lock<std::mutex> guard(FWakeLock);
  FWake.wait_for(guard, std::chrono::milliseconds(Ms), [this] { return FTerminated.load(); });
}

std::string TLogThread::EventMessage(std::int32_t Counter) { return "Some event " + std::to_string(Counter); }

uled::TLogLevel TLogThread::NextLevel() {
  // The top three bits of a 32-bit draw: each of the eight levels is
  // equally likely.
  std::lock_guard<std::mutex> guard(g_levelLock);
  return static_cast<uled::TLogLevel>(g_levelSource() >> 29);
}

std::string TLogThread::ErrorText(std::exception_ptr Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const uled::ELogWriteError& e) {
    return e.Details();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

void TLogThread::Execute() {
  std::int32_t counter = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(FWakeLock);
      if (Terminated()) return;
      FWriting = true;
    }
    const uled::TLogLevel level = NextLevel();
    ++counter;
    {
      // Also when WriteLog raises.
      struct Written {
        TLogThread& thread;
        ~Written() {
          std::lock_guard<std::mutex> guard(thread.FWakeLock);
          thread.FWriting = false;
        }
      } written{*this};
      uled::WriteLog(level, SObject, EventMessage(counter));
    }
    Pause(SleepMs);
    if (Terminated()) return;
  }
}

void TLogThread::Run() noexcept {
  // A thread told to stop before its body began does not run the body.
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      FErrorMessage = ErrorText(std::current_exception());
      if (FErrorMessage.empty()) FErrorMessage = "Unknown error";
      if (OnError) {
        try {
          OnError(FErrorMessage);
        } catch (...) {
          // The owner's handler must not take the thread down with it.
        }
      }
    }
  }
  FFinished.store(true);
  if (OnFinished) {
    try {
      OnFinished();
    } catch (...) {
    }
  }
}

}  // namespace leddemo
