// The platform layer: which opens of one file exclude each other, how paths
// are made absolute, and waiting on a word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "test_support.h"

using namespace uled;
using platform::ShareMode;
using uled_test::TempDir;

namespace {

const char* Name(ShareMode m) {
  switch (m) {
    case ShareMode::Append: return "Append";
    case ShareMode::Exclusive: return "Exclusive";
    case ShareMode::ReadShared: return "ReadShared";
    case ShareMode::CreateNew: return "CreateNew";
    case ShareMode::AppendRead: return "AppendRead";
  }
  return "?";
}

}  // namespace

// Only readers that deny writers go along with each other; an appender, a
// trim or a new archive holds off every other opener of the library.
TEST(platform, share_modes_exclude_each_other) {
  TempDir dir;
  const std::string name = dir / "f.log";
  uled_test::WriteFile(name, "x\r\n");
  const ShareMode modes[] = {ShareMode::Append, ShareMode::Exclusive, ShareMode::ReadShared,
                             ShareMode::AppendRead};
  for (ShareMode held : modes) {
    platform::File holder;
    ASSERT_TRUE(holder.Open(name.c_str(), held)) << Name(held);
    for (ShareMode wanted : modes) {
      platform::File other;
      const bool both = held == ShareMode::ReadShared && wanted == ShareMode::ReadShared;
      EXPECT_EQ(other.Open(name.c_str(), wanted), both)
          << Name(held) << " held, " << Name(wanted) << " wanted";
      EXPECT_EQ(other.IsOpen(), both);
    }
  }
  // Every one of them can be had again once the holder has let go.
  for (ShareMode wanted : modes) {
    platform::File f;
    EXPECT_TRUE(f.Open(name.c_str(), wanted)) << Name(wanted);
  }

  // A new file must not exist yet, and holds off the others until closed.
  platform::File created;
  EXPECT_FALSE(created.Open(name.c_str(), ShareMode::CreateNew));
  const std::string fresh = dir / "new.log";
  ASSERT_TRUE(created.Open(fresh.c_str(), ShareMode::CreateNew));
  for (ShareMode wanted : modes) {
    platform::File other;
    EXPECT_FALSE(other.Open(fresh.c_str(), wanted)) << Name(wanted);
  }
}

TEST(platform, append_adds_at_the_end_and_creates_missing_directories) {
  TempDir dir;
  const std::string name = dir / "a" + uled_test::kDelim + "b" + uled_test::kDelim + "f.log";
  {
    platform::File f;
    ASSERT_FALSE(f.Open(name.c_str(), ShareMode::Append));
    ASSERT_TRUE(f.Open(name.c_str(), ShareMode::Append, /*create_dirs=*/true));
    ASSERT_TRUE(f.Append("one\r\n", 5));
    ASSERT_TRUE(f.Close());
  }
  platform::File f;
  ASSERT_TRUE(f.Open(name.c_str(), ShareMode::Append));
  ASSERT_TRUE(f.Append("two\r\n", 5));
  ASSERT_TRUE(f.Close());
  EXPECT_EQ(uled_test::ReadFile(name), "one\r\ntwo\r\n");
  const platform::EntryInfo e = platform::LookupEntry(name.c_str());
  EXPECT_TRUE(e.found);
  EXPECT_FALSE(e.is_directory);
  EXPECT_EQ(e.size, 10);
  EXPECT_TRUE(platform::LookupEntry(dir.path().c_str()).is_directory);
  EXPECT_FALSE(platform::LookupEntry((dir / "missing").c_str()).found);
}

#ifdef _WIN32
// Windows enforces the share modes against programs that know nothing of the
// library: one that opens a log for reading and lets others write beside it
// does not stop the appends, but any open at all holds off a trim.
TEST(platform, foreign_reader_sharing_writes_stops_trims_not_appends) {
  TempDir dir;
  const std::string name = dir / "f.log";
  uled_test::WriteFile(name, "x\r\n");
  const HANDLE reader = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  platform::File appender, trimmer;
  EXPECT_TRUE(appender.Open(name.c_str(), ShareMode::Append));
  EXPECT_TRUE(appender.Append("y\r\n", 3));
  appender.Close();
  EXPECT_FALSE(trimmer.Open(name.c_str(), ShareMode::Exclusive));
  CloseHandle(reader);
  EXPECT_TRUE(trimmer.Open(name.c_str(), ShareMode::Exclusive));
  trimmer.Close();
  EXPECT_EQ(uled_test::ReadFile(name), "x\r\ny\r\n");
}

TEST(platform, absolute_paths_keep_drives_and_shares_and_take_slashes) {
  const std::string cwd = platform::CurrentDir();
  const std::string drive = cwd.substr(0, 2);
  const struct {
    std::string given, full;
  } cases[] = {
      {"D:\\logs\\trace.txt", "D:\\logs\\trace.txt"},
      {"D:/logs//sub/./../trace.txt", "D:\\logs\\trace.txt"},
      {"D:\\logs\\\\", "D:\\logs\\"},
      {"D:\\", "D:\\"},
      {"\\logs\\x", drive + "\\logs\\x"},
      {"/logs/x/", drive + "\\logs\\x\\"},
      {"\\\\server\\share\\dir\\\\x.log", "\\\\server\\share\\dir\\x.log"},
      {"", cwd},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::AbsolutePath(c.given), c.full) << c.given;
}
#endif

// A thread that waits on a word sleeps until another changes the word and
// wakes it; a word that already differs, or a timeout, lets it go at once.
TEST(platform, word_wait_ends_on_wake_changed_word_or_timeout) {
  std::atomic<std::uint32_t> word{7};
  std::atomic<bool> woke{false};
  auto waiter = std::async(std::launch::async, [&] {
    while (word.load() == 7) platform::WaitOnWord(word, 7, 0);  // returns early at times: look again
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke) << "the waiter did not wait";
  word.store(8);
  platform::WakeWord(word);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the wake was lost";

  // Not the expected value: no sleep at all. A timeout: back without a wake.
  auto quick = std::async(std::launch::async, [&] {
    platform::WaitOnWord(word, 7, 0);
    platform::WaitOnWord(word, 8, 1000000);
  });
  EXPECT_EQ(quick.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  if (quick.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    word.store(9);
    platform::WakeWord(word);  // let the thread go before the test ends
  }
}
