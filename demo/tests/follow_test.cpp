// Log tabs that follow their files: what a refresh adds, where the view
// stays, the 1 MiB budget of a tab, and a window that stays responsive
// while a large file is read.
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "demo_test_support.h"
#include <uled/log_def_list.h>

namespace {

using namespace leddemo_test;
using leddemo::TLogTabReader;
using leddemo::TTextPiece;
using uled_test::TempDir;

constexpr std::size_t kMiB = 1 << 20;

// "line 000017 ....\r\n": numbered lines of varying length.
std::string NumberedLines(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "line %06d ", i);
    text += head;
    text.append(static_cast<std::size_t>(20 + i % 97), static_cast<char>('a' + i % 26));
    text += "\r\n";
  }
  return text;
}

void Append(const std::string& file, const std::string& text) {
  std::FILE* f = std::fopen(file.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
}

// The memo's lines; the empty line after the last line break is left out.
std::vector<std::string> ShownLines(const QPlainTextEdit* memo) {
  QStringList list = memo->toPlainText().split(QLatin1Char('\n'));
  if (!list.isEmpty() && list.back().isEmpty()) list.pop_back();
  std::vector<std::string> lines;
  for (const QString& line : list) lines.push_back(line.toStdString());
  return lines;
}

TEST(TabText, LinesBreakAtCrLfLfOrCrAndKeepTheirFileBytes) {
  const auto pieces = TLogTabReader::Pieces("a\r\nbb\nccc\rd\r\n");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].Text, "a\nbb\nccc\nd\n");
  EXPECT_EQ(pieces[0].LineBytes, (std::vector<std::uint32_t>{3, 3, 4, 3}));
  EXPECT_TRUE(TLogTabReader::Pieces("").empty());

  // A large text comes in pieces of whole lines, nothing lost.
  const std::string big = NumberedLines(0, 5000);
  const auto many = TLogTabReader::Pieces(big);
  ASSERT_GT(many.size(), 2u);
  QString joined;
  std::size_t bytes = 0;
  for (const TTextPiece& piece : many) {
    EXPECT_LE(static_cast<std::size_t>(piece.Text.size()), TLogTabReader::MaxPieceBytes + 200);
    EXPECT_TRUE(piece.Text.endsWith('\n'));
    EXPECT_EQ(static_cast<std::size_t>(piece.Text.count('\n')), piece.LineBytes.size());
    for (std::uint32_t b : piece.LineBytes) bytes += b;
    joined += piece.Text;
  }
  EXPECT_EQ(bytes, big.size());
  std::string plain = big;
  plain.erase(std::remove(plain.begin(), plain.end(), '\r'), plain.end());
  EXPECT_EQ(joined.toStdString(), plain);
}

// A window with one log tab, on show, for the file f.log of a temporary
// directory.
class FollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<TfMainLog>();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    Apply(*w, "[Global]\nPath=" + dir.path() + "\nFileName=f.log\nFormat=%m\nRotate=None\n");
    ASSERT_TRUE(WaitRefreshed(*w));
    w->pc->setCurrentIndex(1);
    memo = TabMemo(*w, 1);
    bar = memo->verticalScrollBar();
  }
  void TearDown() override { w.reset(); }

  // The line at the top of the view.
  std::string TopLine() const { return memo->cursorForPosition(QPoint(0, 0)).block().text().toStdString(); }

  // The tab holds the newest lines of `file` whole, as many as fit in 1 MiB,
  // and says in its first line that the older ones are in the file.
  void ExpectNewestMiB(const std::string& file) const {
    const auto lines = uled_test::Lines(uled_test::ReadFile(dir / file));
    const auto shown = ShownLines(memo);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], Access::View(*w, 0).OlderLinesNote().toStdString());
    EXPECT_NE(shown[0].find(dir / file), std::string::npos);
    ASSERT_LT(shown.size() - 1, lines.size());
    std::size_t bytes = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
      const std::string& line = lines[lines.size() - shown.size() + i];
      ASSERT_EQ(shown[i], line) << i;
      bytes += line.size() + 2;
    }
    EXPECT_LE(bytes, kMiB);
    EXPECT_GT(bytes + lines[lines.size() - shown.size()].size() + 2, kMiB);  // one more would not fit
    EXPECT_EQ(Access::View(*w, 0).ShownBytes(), bytes);
  }

  TempDir dir;
  std::unique_ptr<TfMainLog> w;
  QPlainTextEdit* memo = nullptr;
  QScrollBar* bar = nullptr;
};

// A view at the end follows and a view scrolled up or with a selection stays.
TEST_F(FollowTest, EndFollowsScrolledOrSelectedStays) {
  const std::string file = dir / "f.log";
  Append(file, NumberedLines(0, 400));
  ASSERT_TRUE(Refresh(*w));
  ASSERT_EQ(ShownLines(memo).size(), 400u);
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(memo->textCursor().atEnd());

  // At the end: new lines come into view.
  Append(file, NumberedLines(400, 30));
  ASSERT_TRUE(Refresh(*w));
  EXPECT_EQ(ShownLines(memo).back().substr(0, 11), "line 000429");
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(memo->textCursor().atEnd());

  // Scrolled up: the view keeps its lines.
  bar->setValue(100);
  const std::string top = TopLine();
  Append(file, NumberedLines(430, 30));
  ASSERT_TRUE(Refresh(*w));
  EXPECT_EQ(ShownLines(memo).size(), 460u);
  EXPECT_EQ(bar->value(), 100);
  EXPECT_EQ(TopLine(), top);

  // A selection at the end: neither the selection nor the view moves.
  bar->setValue(bar->maximum());
  QTextCursor select = memo->textCursor();
  select.setPosition(memo->document()->findBlockByNumber(455).position());
  select.setPosition(memo->document()->findBlockByNumber(458).position(), QTextCursor::KeepAnchor);
  memo->setTextCursor(select);
  const QString selected = memo->textCursor().selectedText();
  const int value = bar->value();
  Append(file, NumberedLines(460, 30));
  ASSERT_TRUE(Refresh(*w));
  EXPECT_EQ(ShownLines(memo).size(), 490u);
  EXPECT_EQ(memo->textCursor().selectedText(), selected);
  EXPECT_EQ(bar->value(), value);
  EXPECT_LT(bar->value(), bar->maximum());
}

TEST_F(FollowTest, ATabShowsTheNewestMiBOfItsFileAndSaysWhereTheRestIs) {
  const std::string file = dir / "f.log";
  // Under the budget: the whole file, no note.
  Append(file, NumberedLines(0, 1000));
  ASSERT_TRUE(Refresh(*w));
  EXPECT_FALSE(Access::View(*w, 0).HasOlderLinesNote());
  EXPECT_EQ(ShownLines(memo), uled_test::Lines(uled_test::ReadFile(file)));

  // Growing past it: the oldest lines go from the top, the note comes.
  Append(file, NumberedLines(1000, 12000));
  ASSERT_TRUE(Refresh(*w));
  ExpectNewestMiB("f.log");
  EXPECT_TRUE(memo->textCursor().atEnd());

  // A reader scrolled up keeps the lines in view while older ones go.
  bar->setValue(bar->maximum() / 2);
  const std::string top = TopLine();
  Append(file, NumberedLines(13000, 2000));
  ASSERT_TRUE(Refresh(*w));
  ExpectNewestMiB("f.log");
  EXPECT_EQ(TopLine(), top);

  // More than the budget at once: the tab starts again from the newest lines.
  bar->setValue(bar->maximum());
  Append(file, NumberedLines(15000, 16000));
  ASSERT_TRUE(Refresh(*w));
  ExpectNewestMiB("f.log");
}

TEST_F(FollowTest, AFileTrimmedUnderItsSizeCapShowsEveryEventOnce) {
  Apply(*w, "[Global]\nPath=" + dir.path() + "\nFileName=capped.log\nFormat=%m\nRotate=1024\n");
  ASSERT_TRUE(WaitRefreshed(*w));
  memo = TabMemo(*w, 1);
  // Forty events of about 50 bytes: the file is cut down every twenty or so,
  // and read after every fifth.
  for (int i = 1; i <= 40; ++i) {
    uled::WriteLog(6, "X", "event " + std::to_string(i) + std::string(40, '.'));
    if (i % 5 == 0) {
      ASSERT_TRUE(Refresh(*w));
    }
  }
  EXPECT_LT(uled_test::ReadFile(dir / "capped.log").size(), 1024u);
  const auto shown = ShownLines(memo);
  ASSERT_EQ(shown.size(), 40u);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(shown[i - 1], "event " + std::to_string(i) + std::string(40, '.'));
}

TEST_F(FollowTest, ALargeFileNeverHoldsTheWindow) {
  // 64 MiB: read whole on the window's thread, it would hold it for seconds.
  const std::string file = dir / "f.log";
  {
    const std::string block = NumberedLines(0, 20000);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (std::size_t written = 0; written < 64 * kMiB; written += block.size())
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    std::fclose(f);
  }
  // A timer that should tick every 5 ms notes the longest wait between ticks.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  probe.start();
  ASSERT_TRUE(Refresh(*w));
  Append(file, NumberedLines(20000, 10));
  ASSERT_TRUE(Refresh(*w));
  probe.stop();
  ExpectNewestMiB("f.log");
  // A generous bound: a slow or instrumented build still stays far below a
  // read of the whole file on the window's thread.
  EXPECT_LT(longest, 400) << "the window's thread was held for " << longest << " ms";
  std::printf("longest hold of the window's thread: %lld ms\n", static_cast<long long>(longest));
}

}  // namespace
