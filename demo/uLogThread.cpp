#include "uLogThread.h"

#include <chrono>
#include <mutex>
#include <random>

#include "log_def_list.h"

namespace leddemo {

namespace {

// The level generator of the process: never seeded from a clock, so every
// run draws the same levels.
std::mutex g_levelLock;
std::minstd_rand g_levelSource;  // default seed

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
  // minstd_rand yields 1..2147483646. Values past the largest multiple of 8
  // are drawn again, so each of the eight levels is equally likely.
  constexpr std::uint_fast32_t kRange = std::minstd_rand::max() - std::minstd_rand::min() + 1;
  constexpr std::uint_fast32_t kBucket = kRange / 8;
  std::lock_guard<std::mutex> guard(g_levelLock);
  for (;;) {
    const std::uint_fast32_t v = g_levelSource() - std::minstd_rand::min();
    if (v < kBucket * 8) return static_cast<uled::TLogLevel>(v / kBucket);
  }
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
