// The library's start-up and shut-down, seen from a real host process whose
// executable is named "a.b" ("a.b.exe" on Windows).
#include <gtest/gtest.h>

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

// The host is built beside this test program (the build's own path is a
// POSIX one when cross-compiling).
std::string HostPath() { return uled::platform::ExecutableDirectory() + "startup_host.exe"; }
#else
const char* const kHostName = "a.b";

std::string HostPath() { return HOST_PATH; }
#endif

// Copies the host beside nothing else into `dir` as `name` and runs it in a
// root directory, away from its own.
HostRun RunHost(const TempDir& dir, const std::string& name = kHostName) {
  const std::string exe = dir / name;
  uled_test::WriteFile(exe, ReadFile(HostPath()));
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

// Without logdef.ini the host writes its base name log in its directory.
TEST(startup, no_logdef_ini_writes_base_name_log_beside_host) {
  TempDir dir;
  const HostRun r = RunHost(dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("library ready before host code: yes"), std::string::npos);
  EXPECT_NE(r.out.find("global file: " + (dir / "a.b.log") + "\n"), std::string::npos) << r.out;
  // Shut-down comes after the host's own static destruction.
  EXPECT_EQ(Messages(dir / "a.b.log"),
            (std::vector<std::string>{"from static init", "from main", "from static exit"}));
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
