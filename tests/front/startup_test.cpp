// The library's start-up and shut-down, seen from a real host process whose
// executable is named "a.b" ("a.b.exe" on Windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "test_support.h"

using uled_test::kDelim;
using uled_test::ReadFile;
using uled_test::TempDir;

namespace {

struct HostRun {
  int exitCode = -1;
  std::string out, err;
};

#ifdef _WIN32
const char* const kHostName = "a.b.exe";

// The hosts are built beside this test program (the build's own path is a
// POSIX one when cross-compiling).
std::string HostPath() { return uled::platform::ExecutableDirectory() + "startup_host.exe"; }
std::string ListHostPath() { return uled::platform::ExecutableDirectory() + "startup_list_host.exe"; }
#else
const char* const kHostName = "a.b";

std::string HostPath() { return HOST_PATH; }
std::string ListHostPath() { return LIST_HOST_PATH; }
#endif

// Copies the host (`host_path`, the one that calls WriteLog unless given)
// beside nothing else into `dir` as `name` and runs it in a root directory,
// away from its own.
HostRun RunHost(const TempDir& dir, const std::string& name = kHostName,
                const std::string& host_path = HostPath()) {
  const std::string exe = dir / name;
  uled_test::WriteFile(exe, ReadFile(host_path));
#ifndef _WIN32
  chmod(exe.c_str(), 0755);
#endif
  const uled_test::ProgramRun run = uled_test::RunProgram(exe, {}, uled::platform::AbsolutePath(kDelim));
  return HostRun{run.code, run.out, run.err};
}

std::vector<std::string> Messages(const std::string& logFile) {
  std::vector<std::string> out;
  for (const auto& line : uled_test::Lines(ReadFile(logFile)))
    out.push_back(line.substr(line.find(" : ") + 3));
  return out;
}

}  // namespace

// Without logdef.ini the host writes its base name log in its directory. A
// host that names nothing of the start-up's unit (it uses LogDefs alone) gets
// the start-up and the shut-down all the same, in a static link too.
TEST(startup, no_logdef_ini_writes_base_name_log_beside_host) {
  const struct {
    const char* name;
    std::string path;
  } hosts[] = {{"WriteLog", HostPath()}, {"LogDefs alone", ListHostPath()}};
  for (const auto& host : hosts) {
    TempDir dir;
    const HostRun r = RunHost(dir, kHostName, host.path);
    ASSERT_EQ(r.exitCode, 0) << host.name << ": " << r.err;
    EXPECT_NE(r.out.find("library ready before host code: yes"), std::string::npos)
        << host.name << ": " << r.out;
    EXPECT_NE(r.out.find("global file: " + (dir / "a.b.log") + "\n"), std::string::npos)
        << host.name << ": " << r.out;
    // Shut-down comes after the host's own static destruction.
    EXPECT_EQ(Messages(dir / "a.b.log"),
              (std::vector<std::string>{"from static init", "from main", "from static exit"}))
        << host.name;
  }
}

#ifdef _WIN32
TEST(startup, the_executables_extension_is_dropped_in_any_letter_case) {
  TempDir dir;
  const HostRun r = RunHost(dir, "Host.EXE");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Messages(dir / "Host.log").size(), 3u);
  EXPECT_EQ(uled_test::ListDir(dir.path()), (std::vector<std::string>{"Host.EXE", "Host.log"}));
}
#endif

TEST(startup, logdef_ini_beside_the_executable_is_loaded) {
  TempDir dir;
  uled_test::WriteFile(dir / "logdef.ini", "[Global]\nPath=" + (dir / "logs") + "\nFileName=host.log\n");
  const HostRun r = RunHost(dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Messages(dir / "logs" + kDelim + "host.log").size(), 3u);
  EXPECT_FALSE(uled_test::Exists(dir / "a.b.log"));
}

TEST(startup, a_directory_named_logdef_ini_counts_as_no_file) {
  TempDir dir;
  ASSERT_TRUE(uled::platform::CreateDirectories(dir / "logdef.ini"));
  const HostRun r = RunHost(dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Messages(dir / "a.b.log").size(), 3u);
}

// The flood limit's count of a flood that no later event ended is written at
// the library's shut-down, after the host's static destruction has logged.
TEST(startup, shut_down_writes_the_summary_of_a_flood) {
  for (const std::string& host : {HostPath(), ListHostPath()}) {
    TempDir dir;
    uled_test::WriteFile(dir / "logdef.ini",
                         "[Global]\nPath=" + dir.path() + "\nFileName=host.log\nRateLimit=1/3600\n");
    const HostRun r = RunHost(dir, kHostName, host);
    ASSERT_EQ(r.exitCode, 0) << host << ": " << r.err;
    EXPECT_EQ(Messages(dir / "host.log"),
              (std::vector<std::string>{"from static init", "2 events suppressed"}))
        << host;
  }
}

// A logdef.ini that cannot be opened stops the host before its code runs.
TEST(startup, unopenable_logdef_ini_stops_host_before_its_code) {
  TempDir dir;
  const std::string ini = dir / "logdef.ini";
  uled_test::WriteFile(ini, "[Global]\nFileName=never.log\n");
  // Held by this process; the host is another one.
  uled_test::HeldOpen writer(ini, uled_test::HeldOpen::Write);
  ASSERT_TRUE(writer.ok());
  const HostRun r = RunHost(dir);
  writer.Release();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot open file " + ini + ": " + uled_test::SystemReason(EWOULDBLOCK, 32) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(uled_test::Exists(dir / "a.b.log"));
}

namespace {

// Sets an environment variable of this process, which the hosts it starts
// inherit, for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) { Set(value.c_str()); }
  ~ScopedEnvironment() { Set(nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const char* value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name_, value);
#else
    if (value)
      setenv(name_, value, 1);
    else
      unsetenv(name_);
#endif
  }
  const char* name_;
};

}  // namespace

// ULED_CONFIG names the start-up configuration in place of logdef.ini beside
// the executable; empty, it is as if unset; naming no file is told on
// standard error and the default definition writes.
TEST(startup, the_environment_names_the_configuration) {
  const struct {
    const char* name;
    const char* config;  // the value: "%OTHER%" for other.ini in the scratch directory
    const char* log;     // the file that gets the host's three lines, under the scratch directory
    const char* err;     // a part of standard error, or "" for none at all
  } cases[] = {
      {"named file wins over logdef.ini", "%OTHER%", "other-logs/other.log", ""},
      {"empty value: logdef.ini", "", "logs/host.log", ""},
      {"no such file: the default", "%MISSING%", "a.b.log",
       "is no file; logging with the default definition"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    uled_test::WriteFile(dir / "logdef.ini", "[Global]\nPath=" + (dir / "logs") + "\nFileName=host.log\n");
    uled_test::WriteFile(dir / "other.ini",
                         "[Global]\nPath=" + (dir / "other-logs") + "\nFileName=other.log\n");
    std::string value = c.config;
    if (value == "%OTHER%") value = dir / "other.ini";
    if (value == "%MISSING%") value = dir / "missing.ini";
    ScopedEnvironment env("ULED_CONFIG", value);
    const HostRun r = RunHost(dir);
    ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    std::string log = c.log;
    std::replace(log.begin(), log.end(), '/', uled::platform::kPathDelim);
    EXPECT_EQ(Messages(dir / log),
              (std::vector<std::string>{"from static init", "from main", "from static exit"}))
        << c.name;
    for (const char* other : {"other-logs", "logs", "a.b.log"}) {
      if (log.compare(0, std::string(other).size(), other) != 0) {
        EXPECT_FALSE(uled_test::Exists(dir / other)) << c.name << ": " << other;
      }
    }
    if (*c.err == '\0') {
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    }
  }
}

// A value that loading refuses stops the host before its code runs, with the
// file, the line and the reason on standard error.
TEST(startup, bad_value_names_file_line_and_reason) {
  const struct {
    const char* name;
    bool environment;  // the file is named by ULED_CONFIG instead of being logdef.ini
    std::string text;
    int line;
    const char* part;
  } cases[] = {
      {"Syslog scheme", false, "[Global]\nFileName=a.log\n\n[Log-Net]\nSyslog=carrier-pigeon://h\n", 5,
       "section [Log-Net], key Syslog: \"carrier-pigeon://h\" ("},
      {"Facility, named in the environment", true, "[Global]\nSyslog=udp://127.0.0.1\nFacility=lokal3\n", 3,
       "section [Global], key Facility: \"lokal3\" ("},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string ini = c.environment ? dir / "service.ini" : dir / "logdef.ini";
    uled_test::WriteFile(ini, c.text);
    ScopedEnvironment env("ULED_CONFIG", c.environment ? ini : "");
    const HostRun r = RunHost(dir);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    const std::string prefix = ini + ":" + std::to_string(c.line) + ": Invalid value in " + ini + ", ";
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.part), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_FALSE(uled_test::Exists(dir / "a.b.log")) << c.name;
  }
}
