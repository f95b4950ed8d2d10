// Formats that a ULED_ macro must refuse while the program is compiled. The
// build defines one of the names below (or none: then everything here is
// right and the unit compiles).
#define ULED_MAX_LEVEL 6  // ULED_DEBUG lines are compiled out
#include <uled/uLed.h>

#include <string>

void LogSomething(const std::string& name) {
  ULED_INFO("Checked", "{} has {} entries", name, 3);
  ULED_DEBUG("Checked", "{} compiled out", name);
#if defined(WRONG_TYPE)
  ULED_INFO("Checked", "{:d}", name);
#elif defined(MISSING_ARGUMENT)
  ULED_INFO("Checked", "{} has {} entries", name);
#elif defined(COMPILED_OUT)
  ULED_DEBUG("Checked", "{:d}", name);
#elif defined(STRING_FORMAT)
  const std::string format = "{} has entries";
  ULED_INFO("Checked", format, name);
#endif
}
