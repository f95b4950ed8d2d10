#include "uLogThread.h"

#include <chrono>
#include <mutex>
#include <random>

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

std::string TLogThread::EventMessage(std::int32_t Counter) { return "Some event " + std::to_string(Counter); }

uled::TLogLevel TLogThread::NextLevel() {
  // The top three bits of a 32-bit draw: each of the eight levels is
  // equally likely.
  std::lock_guard<std::mutex> guard(g_levelLock);
  return static_cast<uled::TLogLevel>(g_levelSource() >> 29);
}

void TLogThread::Execute() {
  std::int32_t counter = 0;
  for (;;) {
    const uled::TLogLevel level = NextLevel();
    ++counter;
    uled::WriteLog(level, SObject, EventMessage(counter));
    std::this_thread::sleep_for(std::chrono::milliseconds(SleepMs));
    if (Terminated()) return;
  }
}

void TLogThread::Run() noexcept {
  // A thread told to stop before its body began does not run the body.
  if (!Terminated()) {
    try {
      Execute();
    } catch (...) {
      // Kept with the thread object and dropped with it; nobody is told.
      FFatalException = std::current_exception();
    }
  }
  FFinished.store(true);
}

}  // namespace leddemo
