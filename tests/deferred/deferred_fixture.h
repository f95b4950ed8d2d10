// What the deferred writing tests share: a fixture that leaves the library
// as it found it, the configuration written into a test's directory, and
// the files a run leaves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <uled/uLed.h>
#include "front/test_access.h"
#include "stress_support.h"
#include "test_support.h"

using uled::DeferredTestAccess;
using uled::ELogWriteError;
using uled::FlushLog;
using uled::LoadLogConfig;
using uled::LogDefs;
using uled::SetDeferredErrorHandler;
using uled::SetDeferredQueueCapacity;
using uled::SetDeferredWriting;
using uled::TLedger;
using uled::TLogDefList;
using uled::TLogLevel;
using uled::WriteLog;
namespace platform = uled::platform;
using namespace uled_test;

// Every file of `dir` but the configuration, by name.
inline std::map<std::string, std::string> Files(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ListDir(dir.path()))
    if (name != "logdef.ini") files[name] = ReadFile(dir / name);
  return files;
}

class deferred : public ::testing::Test {
 protected:
  void TearDown() override {
    DeferredTestAccess::BeforeQueue(nullptr);
    DeferredTestAccess::PauseWriter(false);
    SetDeferredWriting(false);
    try {
      FlushLog();
    } catch (const ELogWriteError&) {
    }
    SetDeferredErrorHandler(nullptr);
    SetDeferredQueueCapacity(8192);
    LogDefs->Reset();
  }

  // Applies `ini` (with DIR standing for `dir`) as the configuration.
  static void Configure(const TempDir& dir, std::string ini) {
    for (auto pos = ini.find("DIR"); pos != std::string::npos; pos = ini.find("DIR"))
      ini.replace(pos, 3, dir.path());
    WriteFile(dir / "logdef.ini", ini);
    LoadLogConfig(dir / "logdef.ini");
  }

  // Makes `ledger`'s OnLog hand each event's message to `handler`.
  static void SetOnLog(TLedger& ledger, std::function<void(const std::string& msg)> handler) {
    std::lock_guard<const TLogDefList> lock(*LogDefs);
    ledger.OnLog = [handler](TLedger&, TLogLevel, const std::string&, const std::string&, const std::string&,
                             const std::string& msg, const std::string&) { handler(msg); };
  }

  // Waits up to 20 s for `done`.
  template <class F>
  static bool Eventually(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  static void WaitFor(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::yield();
  }
};
