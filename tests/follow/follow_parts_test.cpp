// The follower's parts on their own: finding the files a rotation renamed
// away from the followed name (on real files in a private directory), and
// telling when lines may have been lost before a file's first read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "follow/lost_lines.h"
#include "follow/renamed_files.h"
#include "test_support.h"

namespace {

using uled::follow::FirstReadDoubt;
using uled::follow::RenamedFiles;
using uled::platform::FileId;
using uled_test::TempDir;

TEST(FollowRenames, NamesOfRenamedFilesAndTheirAge) {
  struct NameCase {
    const char* entry;
    bool renamed;
  };
  const NameCase names[] = {
      {"app.log.1", true},      {"app.log-20240315", true}, {"app.log.old", true},   {"app.log", false},
      {"app.lo", false},        {"other.log.1", false},     {"app.log.1.gz", false}, {"app.log.2.bz2", false},
      {"app.log.3.xz", false},  {"app.log.4.zst", false},   {"app.log.5.Z", false},  {"app.log.6.lz4", false},
      {"app.log.7.zip", false}, {"App.log.1", false},
  };
  for (const NameCase& c : names)
    EXPECT_EQ(uled::follow::IsRenamedOf(c.entry, "app.log"), c.renamed) << c.entry;

  // Oldest first: the higher number, else the earlier name.
  struct OrderCase {
    std::vector<std::string> names, oldest_first;
  };
  const OrderCase orders[] = {
      {{"app.log.1", "app.log.10", "app.log.2", "app.log.9"},
       {"app.log.10", "app.log.9", "app.log.2", "app.log.1"}},
      {{"app.log-20240316", "app.log-20240301", "app.log-20231231"},
       {"app.log-20231231", "app.log-20240301", "app.log-20240316"}},
      // Not a number after the dot: the names sort as text.
      {{"app.log.b", "app.log.a", "app.log.1x"}, {"app.log.1x", "app.log.a", "app.log.b"}},
  };
  for (OrderCase c : orders) {
    std::sort(c.names.begin(), c.names.end(),
              [](const std::string& a, const std::string& b) { return uled::follow::OlderRename(a, b, 7); });
    EXPECT_EQ(c.names, c.oldest_first);
  }
}

// A directory for the followed file "app.log" and its renamed files.
class RenamedDir {
 public:
  std::string Dir() const { return tmp_.path() + uled_test::kDelim; }
  std::string Path(const std::string& name) const { return tmp_ / name; }
  FileId Write(const std::string& name, const std::string& text) const {
    uled_test::WriteFile(Path(name), text);
    return uled::platform::IdentityOf(Path(name));
  }
  void Rename(const std::string& from, const std::string& to) const {
    ASSERT_EQ(std::rename(Path(from).c_str(), Path(to).c_str()), 0) << from << " -> " << to;
  }
  // What a look reads, given the file read last and the one under the name.
  std::string Look(RenamedFiles& renamed, const FileId& last, const FileId& current) const {
    std::string text;
    renamed.ReadUnseen(Dir(), "app.log", last, current, text);
    return text;
  }

 private:
  TempDir tmp_;
};

TEST(FollowRenames, FilesNoPollSawUnderTheNameAreReadOnceOldestFirst) {
  RenamedDir d;
  FileId current = d.Write("app.log", "current\n");
  d.Write("app.log.1", "there before\n");
  RenamedFiles renamed;
  // The first look takes stock: what is there is no news.
  EXPECT_EQ(d.Look(renamed, FileId(), current), "");

  // Two files renamed away before any poll saw them under the name, and a
  // compressed one, which is never read.
  d.Write("app.log.3", "older\n");
  d.Write("app.log.2", "newer\n");
  d.Write("app.log.4.gz", "packed\n");
  EXPECT_EQ(d.Look(renamed, current, current), "older\nnewer\n");
  EXPECT_EQ(d.Look(renamed, current, current), "");

  // Renamed files keep their identity: moving on a number is no news, nor is
  // the file the follower read last leaving the name.
  d.Rename("app.log.3", "app.log.5");
  d.Rename("app.log.2", "app.log.3");
  d.Rename("app.log", "app.log.2");
  const FileId last = current;
  current = d.Write("app.log", "next\n");
  EXPECT_EQ(d.Look(renamed, last, current), "");

  // A file removed is forgotten; one that comes later under a number is new.
  ASSERT_EQ(std::remove(d.Path("app.log.5").c_str()), 0);
  EXPECT_EQ(d.Look(renamed, current, current), "");
  d.Write("app.log.9", "late\n");
  EXPECT_EQ(d.Look(renamed, current, current), "late\n");

  // After a restart the next look takes stock again.
  renamed.Restart();
  d.Write("app.log.10", "at the restart\n");
  EXPECT_EQ(d.Look(renamed, FileId(), current), "");
  d.Write("app.log.11", "after it\n");
  EXPECT_EQ(d.Look(renamed, FileId(), current), "after it\n");
}

TEST(FollowRenames, TheFileThatLeftTheNameIsFoundByItsIdentity) {
  RenamedDir d;
  const FileId id = d.Write("app.log", "first\nsecond\n");
  d.Write("app.log.1", "another file\n");
  uled::platform::File file;
  // Still under the name: that is not where a moved file is looked for.
  EXPECT_EQ(uled::follow::OpenMoved(d.Dir(), "app", ".log", d.Path("app.log"), id, file),
            uled::follow::OpenResult::Missing);

  d.Rename("app.log.1", "app.log.2");
  d.Rename("app.log", "app.log.1");
  d.Write("app.log", "new\n");
  ASSERT_EQ(uled::follow::OpenMoved(d.Dir(), "app", ".log", d.Path("app.log"), id, file),
            uled::follow::OpenResult::Ok);
  EXPECT_EQ(file.Identity(), id);
  std::string text;
  ASSERT_TRUE(uled::follow::ReadRange(file, 0, file.Size(), text));
  EXPECT_EQ(text, "first\nsecond\n");
  file.Close();

  ASSERT_EQ(std::remove(d.Path("app.log.1").c_str()), 0);
  EXPECT_EQ(uled::follow::OpenMoved(d.Dir(), "app", ".log", d.Path("app.log"), id, file),
            uled::follow::OpenResult::Missing);
}

TEST(FollowLostLines, AFirstReadFromTheStartIsInDoubtUntilATrimSettlesIt) {
  using uled::follow::kSmallestTrimmedSize;
  // The first read: new archives, where its lines began, the joined text's
  // size, its longest line.
  struct First {
    bool archived;
    std::int64_t from, total;
    std::size_t longest;
  };
  // A later read: whether a trim made an archive, whether the context was
  // in place; and whether a loss is told.
  struct Later {
    bool archived, in_place, loss;
  };
  struct Case {
    const char* what;
    First first;
    bool in_doubt;
    std::vector<Later> later;
  };
  const Case cases[] = {
      {"too small to have been cut",
       {false, 0, kSmallestTrimmedSize - 11, 10},
       false,
       {{false, false, false}}},
      {"the longest line makes it large enough",
       {false, 0, kSmallestTrimmedSize - 10, 10},
       true,
       {{false, true, false}, {false, false, true}, {false, false, false}}},
      {"archives were read first", {true, 0, 100000, 10}, false, {{false, false, false}}},
      {"not read from its start", {false, 5, 100000, 10}, false, {{false, false, false}}},
      {"a trim that archives shows the file archived",
       {false, 0, 100000, 10},
       true,
       {{true, false, false}, {false, false, false}}},
      {"a trim without archive may have cut before",
       {false, 0, 100000, 10},
       true,
       {{false, true, false}, {false, true, false}, {false, false, true}, {true, false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirstReadDoubt doubt;
    EXPECT_FALSE(doubt.InDoubt());
    doubt.FirstRead(c.first.archived, c.first.from, c.first.total, c.first.longest);
    EXPECT_EQ(doubt.InDoubt(), c.in_doubt);
    for (std::size_t i = 0; i < c.later.size(); ++i)
      EXPECT_EQ(doubt.LaterRead(c.later[i].archived, c.later[i].in_place), c.later[i].loss)
          << "read " << i + 2;
    // A file read afresh starts its own doubt.
    doubt.FirstRead(false, 0, 0, 0);
    EXPECT_FALSE(doubt.InDoubt());
  }
}

}  // namespace
