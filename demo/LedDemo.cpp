// LedDemo: the logging library's demo program. The library has started
// itself before main runs, and shuts down after main returns.
#include <QApplication>

#include "uMainLog.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  return leddemo::RunLedDemo(Application);
}
