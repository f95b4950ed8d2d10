// Formats that a ULED_ macro must refuse while the program is compiled. The
// build defines one of the names below (or none: then everything here is
// right and the unit compiles).
#define ULED_MAX_LEVEL 6  // ULED_DEBUG lines are compiled out
#include <uled/uLed.h>

#include <string>

void LogSomething(const std::string& name) {
  ULED_INFO("Checked", "{} has {} entries", name, 3);
  ULED_DEBUG("Checked", "{} compiled out", name);
  // Named arguments are fields: with fmt::arg in C++17 and C++20, and with
  // names known at compile time ("name"_a) in C++20, where the names are
  // checked against the format too.
  ULED_INFO("Checked", "order {order_id} of {who}", fmt::arg("order_id", 4711), fmt::arg("who", name));
#if __cplusplus >= 202002L
  using namespace fmt::literals;
  ULED_INFO("Checked", "order {order_id} of {who}", "order_id"_a = 4711, "who"_a = name);
#endif
#if defined(WRONG_TYPE)
  ULED_INFO("Checked", "{:d}", name);
#elif defined(MISSING_ARGUMENT)
  ULED_INFO("Checked", "{} has {} entries", name);
#elif defined(COMPILED_OUT)
  ULED_DEBUG("Checked", "{:d}", name);
#elif defined(WRONG_TYPE_NAMED)
  using namespace fmt::literals;
  ULED_INFO("Checked", "{who:d}", "who"_a = name);
#elif defined(WRONG_NAME_NAMED)
  using namespace fmt::literals;
  ULED_INFO("Checked", "{order_id}", "orderid"_a = 1);
#elif defined(STRING_FORMAT)
  const std::string format = "{} has entries";
  ULED_INFO("Checked", format, name);
#endif
}
