// The smallest host of uLed: two threads log through uled::Log, which
// formats its message with {fmt}.
//
// Nothing is set up in code. Before main() runs, the library has created its
// definitions from the logdef.ini beside this executable (or, without that
// file, one definition writing example_two_threads.log there).
#include <uled/uLed.h>

#include <cstdio>
#include <thread>

namespace {

constexpr int kEvents = 20;

// Event i gets level WARN when i is a multiple of 5, INFO otherwise.
void Work(const char* name) {
  try {
    for (int i = 1; i <= kEvents; ++i)
      uled::Log(i % 5 == 0 ? uled::LL_WARN : uled::LL_INFO, name, "event {}", i);
  } catch (const std::exception& e) {
    // "Can't write to log file": every attempt to write a line failed.
    std::fprintf(stderr, "%s: %s\n", name, e.what());
  }
}

}  // namespace

int main() {
  std::thread first(Work, "Worker1");
  std::thread second(Work, "Worker2");
  first.join();
  second.join();
  // Threads that log must end before main() returns: the library shuts down
  // after that.
  ULED_NOTICE("main", "both workers done");
  return 0;
}
