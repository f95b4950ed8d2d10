// The library's start-up and shut-down, seen from a real host process whose
// executable is named "a.b".
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "test_support.h"

using uled_test::ReadFile;
using uled_test::TempDir;

namespace {

struct HostRun {
  int exitCode = -1;
  std::string out, err;
};

// Copies the host beside nothing else into `dir` as "a.b" and runs it.
HostRun RunHost(const TempDir& dir) {
  const std::string exe = dir / "a.b";
  uled_test::WriteFile(exe, ReadFile(HOST_PATH));
  chmod(exe.c_str(), 0755);
  const std::string cmd = "cd / && '" + exe + "' >'" + (dir / "out.txt") + "' 2>'" + (dir / "err.txt") + "'";
  HostRun r;
  const int status = std::system(cmd.c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(dir / "out.txt");
  r.err = ReadFile(dir / "err.txt");
  return r;
}

std::vector<std::string> Messages(const std::string& logFile) {
  std::vector<std::string> out;
  for (const auto& line : uled_test::Lines(ReadFile(logFile))) out.push_back(line.substr(line.find(" : ") + 3));
  return out;
}

}  // namespace

TEST(startup, without_logdef_ini_the_host_writes_its_base_name_log_in_its_directory) {
  TempDir dir;
  const HostRun r = RunHost(dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("library ready before host code: yes"), std::string::npos);
  EXPECT_NE(r.out.find("global file: " + dir.path() + "/a.b.log"), std::string::npos);
  // Shut-down comes after the host's own static destruction.
  EXPECT_EQ(Messages(dir / "a.b.log"),
            (std::vector<std::string>{"from static init", "from main", "from static exit"}));
}

TEST(startup, logdef_ini_beside_the_executable_is_loaded) {
  TempDir dir;
  uled_test::WriteFile(dir / "logdef.ini", "[Global]\nPath=" + dir.path() + "/logs\nFileName=host.log\n");
  const HostRun r = RunHost(dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Messages(dir / "logs/host.log").size(), 3u);
  EXPECT_FALSE(uled_test::Exists(dir / "a.b.log"));
}

TEST(startup, a_directory_named_logdef_ini_counts_as_no_file) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "logdef.ini").c_str(), 0755), 0);
  const HostRun r = RunHost(dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Messages(dir / "a.b.log").size(), 3u);
}

TEST(startup, logdef_ini_that_cannot_be_opened_stops_the_host_before_its_code_runs) {
  TempDir dir;
  const std::string ini = dir / "logdef.ini";
  uled_test::WriteFile(ini, "[Global]\nFileName=never.log\n");
  const int writer = open(ini.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  const HostRun r = RunHost(dir);
  close(writer);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot open file " + ini + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(uled_test::Exists(dir / "a.b.log"));
}
