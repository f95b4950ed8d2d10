// Test program entry: runs the tests in a Qt application, or one helper when
// LEDDEMO_TEST_HELPER names one (a test started this program as a child).
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "demo_test_support.h"

namespace leddemo_test {

std::map<std::string, Helper>& Helpers() {
  static std::map<std::string, Helper> helpers;
  return helpers;
}

}  // namespace leddemo_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);

  if (const char* name = std::getenv("LEDDEMO_TEST_HELPER")) {
    const auto& helpers = leddemo_test::Helpers();
    const auto it = helpers.find(name);
    const char* dir = std::getenv("LEDDEMO_TEST_DIR");
    if (it == helpers.end() || dir == nullptr) {
      std::fprintf(stderr, "unknown helper %s\n", name);
      return 100;
    }
    return it->second(dir);
  }
  return RUN_ALL_TESTS();
}
