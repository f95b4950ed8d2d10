// Helpers of the LedDemo tests: a look inside the main window, log lines
// as records, waiting for files, and child processes of the test program.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ini_writer.h"
#include "main_log_controller.h"
#include "test_support.h"
#include "uLogThread.h"
#include "uMainLog.h"

namespace leddemo {

// Reads and sets what the window keeps to itself.
struct TfMainLogTestAccess {
  static const std::string& ExeDir(const TfMainLog& w) { return w.Controller->ExeDir(); }
  static void SetExeDir(TfMainLog& w, const std::string& dir) { w.Controller->FExeDir = dir; }
  static const std::string& TempFileName(const TfMainLog& w) { return w.Controller->TempFileName(); }
  static std::vector<std::pair<std::string, QPlainTextEdit*>> LogTabs(const TfMainLog& w) {
    std::vector<std::pair<std::string, QPlainTextEdit*>> tabs;
    for (const auto& tab : w.LogTabs) tabs.emplace_back(tab.FileName, tab.Memo);
    return tabs;
  }
  static TLogThread* SourceThread1(const TfMainLog& w) { return w.Controller->Generator(1); }
  static TLogThread* SourceThread2(const TfMainLog& w) { return w.Controller->Generator(2); }
  // True when every read asked for has come back and all its text is shown.
  static bool RefreshIdle(const TfMainLog& w) { return w.RefreshIdle(); }
  static const TLogTabView& View(const TfMainLog& w, std::size_t tab) { return *w.LogTabs.at(tab).View; }
};

}  // namespace leddemo

namespace leddemo_test {

using leddemo::TfMainLog;
using Access = leddemo::TfMainLogTestAccess;

// The directory of the running test program, without a trailing slash.
inline std::string ProgramDir() { return QCoreApplication::applicationDirPath().toStdString(); }

// The window's starting ini text with `dir` as Path and, for the global
// log, a line pattern that tests can take apart: "level|source|message".
inline std::string DemoIni(const std::string& dir, const std::string& extraSections = "") {
  std::vector<std::string> lines = leddemo::InitialIniLines();
  leddemo::WriteIniString(lines, "Global", "Path", dir);
  leddemo::WriteIniString(lines, "Global", "Format", "%l|%s|%m");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text + extraSections;
}

// Puts `ini` into the window's ini text and presses "Process Ini File".
inline void Apply(TfMainLog& w, const std::string& ini) {
  w.mIniFile->setPlainText(QString::fromStdString(ini));
  QTest::mouseClick(w.sbProcessIniFile, Qt::LeftButton);
}

inline void Press(QToolButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// The memo on log tab `page` of the page control.
inline QPlainTextEdit* TabMemo(const TfMainLog& w, int page) {
  return w.pc->widget(page)->findChild<QPlainTextEdit*>();
}

// One event as the global log of DemoIni writes it.
struct Event {
  int level = -1;
  std::string source;
  std::string msg;
  bool operator==(const Event& o) const { return level == o.level && source == o.source && msg == o.msg; }
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << e.level << "|" << e.source << "|" << e.msg;
}

// The complete lines (ending with CR LF) of a log file.
inline std::vector<std::string> CompleteLines(const std::string& file) {
  std::string text = uled_test::ReadFile(file);
  const std::size_t end = text.rfind("\r\n");
  if (end == std::string::npos) return {};
  text.resize(end + 2);
  return uled_test::Lines(text);
}

// The events of a global log written with "%l|%s|%m".
inline std::vector<Event> GlobalEvents(const std::string& file) {
  std::vector<Event> events;
  for (const std::string& line : CompleteLines(file)) {
    const std::size_t bar = line.find('|', 2);
    if (line.size() < 2 || line[0] < '0' || line[0] > '7' || line[1] != '|' || bar == std::string::npos)
      continue;
    events.push_back({line[0] - '0', line.substr(2, bar - 2), line.substr(bar + 1)});
  }
  return events;
}

// The events of `source` among `events`.
inline std::vector<Event> From(const std::vector<Event>& events, const std::string& source) {
  std::vector<Event> out;
  for (const Event& e : events)
    if (e.source == source) out.push_back(e);
  return out;
}

// Lets the event loop run until `done` holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) { return QTest::qWaitFor(done, ms); }

// Waits until the tabs show everything the window's reads have found. The
// wait runs an event loop as the program's own does, without pauses of its
// own, so the window's thread is held only by the window.
inline bool WaitRefreshed(const TfMainLog& w, int ms = 10000) {
  const auto idle = [&] { return leddemo::TfMainLogTestAccess::RefreshIdle(w); };
  if (idle()) return true;
  QEventLoop loop;
  QTimer check;
  check.setInterval(2);
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (idle()) loop.quit();
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  check.start();
  loop.exec();
  return idle();
}

// Reads the log files now, as a tick of the refresh timer does, and waits
// until the tabs show what was read.
inline bool Refresh(TfMainLog& w) {
  w.tRefreshTimer();
  return WaitRefreshed(w);
}

// ---- child processes ----------------------------------------------------------

// A helper is a function that the test program runs instead of its tests
// when it is started with LEDDEMO_TEST_HELPER set to the helper's name.
// LEDDEMO_TEST_DIR names a directory for its files.
using Helper = int (*)(const std::string& dir);
std::map<std::string, Helper>& Helpers();

struct RegisterHelper {
  RegisterHelper(const char* name, Helper helper) { Helpers()[name] = helper; }
};

struct ProcessResult {
  bool finished = false;
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline ProcessResult RunProcess(const QString& program, const QProcessEnvironment& env,
                                int timeoutMs = 60000) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, {});
  ProcessResult result;
  result.finished = process.waitForStarted(10000) && process.waitForFinished(timeoutMs) &&
                    process.exitStatus() == QProcess::NormalExit;
  if (!result.finished) {
    process.kill();
    process.waitForFinished(5000);
  }
  result.exitCode = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// Starts this test program as helper `name` working in `dir`.
inline std::unique_ptr<QProcess> StartHelper(const std::string& name, const std::string& dir) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LEDDEMO_TEST_HELPER", QString::fromStdString(name));
  env.insert("LEDDEMO_TEST_DIR", QString::fromStdString(dir));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  process->setProcessEnvironment(env);
  process->start(QCoreApplication::applicationFilePath(), {});
  return process;
}

inline ProcessResult FinishHelper(QProcess& process, int timeoutMs = 60000) {
  ProcessResult result;
  result.finished = process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
  if (!result.finished) {
    process.kill();
    process.waitForFinished(5000);
  }
  result.exitCode = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// Sets an environment variable for the life of the object.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace leddemo_test
