// Shared by the fuzz targets: a fixed clock, so that what a target renders
// twice must come out the same, and a way to stop on a broken property.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace uled_fuzz {

inline uled::platform::LocalTime FixedTime() {
  uled::platform::LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 15;
  t.hour = 14;
  t.minute = 25;
  t.second = 1;
  t.millisecond = 123;
  t.weekday = 5;
  return t;
}

inline void UseFixedClock() {
  static const bool once = [] {
    uled::platform::SetClockForTesting(&FixedTime);
    return true;
  }();
  (void)once;
}

// A broken property is a finding like a sanitizer report: stop with a
// message, so that libFuzzer keeps the input.
#define ULED_FUZZ_CHECK(cond)                                                          \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

}  // namespace uled_fuzz
