// The main window on Qt's offscreen platform, with real generator threads,
// real log files and, where the whole program's life matters, child
// processes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "demo_test_support.h"
#include "help_file.h"
#include <uled/log_def_list.h>

namespace {

using namespace leddemo_test;
using leddemo::TLogThread;
using uled_test::TempDir;

const std::vector<std::string> kLogFiles = {"Global.log", "Thread1.log", "Thread2.log", "critical.log",
                                            "debug.log"};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<TfMainLog>();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  }
  void TearDown() override { w.reset(); }

  QList<QMessageBox*> Reports() const { return w->findChildren<QMessageBox*>(); }

  // True when the window is in the Generating state in every respect.
  void ExpectGenerating(bool generating) const {
    EXPECT_EQ(w->aProcessIni->isEnabled(), !generating);
    EXPECT_EQ(w->sbProcessIniFile->isEnabled(), !generating);
    EXPECT_EQ(w->mIniFile->isReadOnly(), generating);
    EXPECT_EQ(w->tRefresh->isActive(), generating);
  }

  // The caption of the action and its button, and the label.
  void ExpectGenerator(int n, bool running) const {
    QAction* action = n == 1 ? w->aStartStop1 : w->aStartStop2;
    QToolButton* button = n == 1 ? w->sbStart1 : w->sbStart2;
    QLabel* label = n == 1 ? w->lProcess1 : w->lProcess2;
    TLogThread* thread = n == 1 ? Access::SourceThread1(*w) : Access::SourceThread2(*w);
    const QString caption = running ? "Stop" : "Start";
    EXPECT_EQ(action->text(), caption) << n;
    EXPECT_EQ(button->text(), caption) << n;
    EXPECT_EQ(label->isVisible(), running) << n;
    EXPECT_EQ(thread != nullptr, running) << n;
  }

  TempDir dir;
  std::unique_ptr<TfMainLog> w;
};

// ---- start ---------------------------------------------------------------------------

TEST_F(WindowTest, AppliesItsOwnIniTextWithTheProgramDirectoryOnStart) {
  const std::string exeDir = ProgramDir();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(Access::ExeDir(*w), exeDir);

  // The form's text, with the program's directory as the global Path.
  const std::vector<std::string>& initial = leddemo::InitialIniLines();
  const QStringList lines = w->mIniFile->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 21);
  ASSERT_EQ(initial.size(), 21u);
  EXPECT_EQ(initial[1].rfind("Path=", 0), 0u) << initial[1];
  EXPECT_EQ(lines[1].toStdString(), "Path=" + exeDir);
  for (int i = 0; i < 21; ++i) {
    if (i != 1) {
      EXPECT_EQ(lines[i].toStdString(), initial[i]) << "line " << i + 1;
    }
  }

  // The library now runs with that text.
  {
    std::lock_guard<const uled::TLogDefList> guard(*uled::LogDefs);
    EXPECT_EQ(uled::LogDefs->GlobalDef()->Path(), exeDir + "/");
    EXPECT_EQ(uled::LogDefs->GlobalDef()->FileName(), "Global.log");
    EXPECT_EQ(uled::LogDefs->Count(), 4);
  }

  // One tab per log, in the definitions' order, after "Ini file".
  ASSERT_EQ(w->pc->count(), 6);
  EXPECT_EQ(w->pc->tabText(0), "Ini file");
  EXPECT_EQ(w->pc->widget(0), w->tsIniFile);
  const auto tabs = Access::LogTabs(*w);
  ASSERT_EQ(tabs.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const std::string path = exeDir + "/" + kLogFiles[i];
    EXPECT_EQ(w->pc->tabText(i + 1).toStdString(), kLogFiles[i]);
    QPlainTextEdit* memo = TabMemo(*w, i + 1);
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(tabs[i].first, kLogFiles[i]);
    EXPECT_EQ(tabs[i].second, memo);
    EXPECT_EQ(memo->toolTip().toStdString(), path);
    EXPECT_EQ(memo->toPlainText().toStdString(), path);  // the file does not exist yet
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->palette().color(QPalette::Text), QColor(0, 255, 0));
    EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(memo->font(), w->mIniFile->font());
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  }
}

TEST_F(WindowTest, StartsIdleWithTheFormsCaptionsSizesAndColours) {
  EXPECT_EQ(w->windowTitle(), "Orm Led DEMO");
  EXPECT_EQ(w->size(), QSize(704, 511));
  EXPECT_EQ(w->minimumSize(), QSize(704, 511));
  EXPECT_EQ(w->maximumSize(), QSize(704, 511));
  EXPECT_EQ(w->centralWidget(), static_cast<QWidget*>(w->Splitter1));
  EXPECT_EQ(w->Splitter1->sizes(), QList<int>({107, 401}));
  EXPECT_EQ(w->Splitter2->sizes(), QList<int>({345, 356}));
  EXPECT_EQ(w->Panel4->height(), 25);
  EXPECT_EQ(w->sbStart1->geometry(), QRect(16, 40, 65, 22));
  EXPECT_EQ(w->sbProcessIniFile->geometry(), QRect(0, 0, 145, 22));
  EXPECT_EQ(w->sbHelp->geometry(), QRect(616, 0, 73, 22));

  EXPECT_EQ(w->Label1->text(), "Source Thread 1");
  EXPECT_EQ(w->Label4->text(), "Source Thread 2");
  EXPECT_EQ(w->lProcess1->text(), "Processing ...");
  EXPECT_EQ(w->lProcess2->text(), "Processing ...");
  EXPECT_EQ(w->sbProcessIniFile->text(), "Process Ini File");
  EXPECT_EQ(w->sbHelp->text(), "Help");

  EXPECT_EQ(w->font().pixelSize(), 11);
  EXPECT_EQ(w->font().families().value(0), "MS Sans Serif");
  EXPECT_EQ(w->mIniFile->font().pixelSize(), 11);
  EXPECT_EQ(w->mIniFile->font().families().value(0), "Courier New");
  EXPECT_GE(w->mIniFile->font().families().size(), 2);  // the fixed-pitch stand-in
  EXPECT_EQ(w->mIniFile->palette().color(QPalette::Text), QColor(Qt::blue));

  EXPECT_EQ(w->tRefresh->interval(), 2000);
  EXPECT_EQ(w->pc->currentIndex(), 0);
  ExpectGenerating(false);
  ExpectGenerator(1, false);
  ExpectGenerator(2, false);

  // A button follows its action's caption and enabled state.
  w->aStartStop1->setEnabled(false);
  EXPECT_FALSE(w->sbStart1->isEnabled());
  w->aStartStop1->setEnabled(true);
  w->aStartStop1->setText("X");
  EXPECT_EQ(w->sbStart1->text(), "X");
  w->aStartStop1->setText("Start");
}

TEST_F(WindowTest, PressingProcessIniFileTwiceLeavesOneSetOfTabs) {
  Apply(*w, DemoIni(dir.path()));
  Press(w->sbProcessIniFile);
  ASSERT_EQ(w->pc->count(), 6);
  const auto tabs = Access::LogTabs(*w);
  ASSERT_EQ(tabs.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(w->pc->tabText(i + 1).toStdString(), kLogFiles[i]);
    EXPECT_EQ(tabs[i].second, TabMemo(*w, i + 1));
    EXPECT_EQ(tabs[i].second->toolTip().toStdString(), dir / kLogFiles[i]);
  }
  EXPECT_EQ(w->findChildren<QPlainTextEdit*>().size(), 6);  // ini memo and five log memos

  // A shorter text leaves only its own tabs.
  Apply(*w, "[Global]\nPath=" + dir.path() + "\nFileName=only.log\n");
  ASSERT_EQ(w->pc->count(), 2);
  EXPECT_EQ(w->pc->tabText(1), "only.log");
  EXPECT_EQ(Access::LogTabs(*w).size(), 1u);
  EXPECT_FALSE(uled_test::Exists(Access::TempFileName(*w)));
  EXPECT_TRUE(Reports().empty());
}

TEST_F(WindowTest, TabsFollowTheDefinitionsPathsAndFileNames) {
  ASSERT_TRUE(uled::platform::CreateDirectories(dir / "a"));
  ASSERT_TRUE(uled::platform::CreateDirectories(dir / "b"));
  uled_test::WriteFile(dir / "Global.log", "one\r\ntwo\r\n");
  uled_test::WriteFile(dir / "a/same.log", "from a\r\n");
  uled_test::WriteFile(dir / "b/same.log", "from b\r\n");
  uled_test::WriteFile(dir / "daily.log", "plain name\r\n");
  // No Path gives "/" and the name: the name is one nobody else uses.
  const std::string noPath = "nopath-" + std::to_string(getpid()) + ".log";
  std::string ini = "[Global]\nPath=" + dir.path() + "\nFileName=Global.log\n";
  ini += "[Log-NoFile]\nFileName=\n";
  ini += "[Log-NoPath]\nPath=\nFileName=" + noPath + "\n";
  ini += "[Log-A]\nPath=" + (dir / "a") + "\nFileName=same.log\n";
  ini += "[Log-B]\nPath=" + (dir / "b") + "/\nFileName=same.log\n";
  ini += "[Log-Daily]\nFileName=daily.log\nRotate=Daily\n";
  ini += "[Log-Missing]\nFileName=missing.log\n";
  Apply(*w, ini);
  ASSERT_TRUE(WaitRefreshed(*w));
  ASSERT_EQ(w->pc->count(), 8);
  struct Want {
    std::string caption, hint, text;
    bool loaded;
  };
  const Want want[] = {
      {"Global.log", dir / "Global.log", "one\ntwo\n", true},  // line breaks shown
      {"", dir.path() + "/", dir.path() + "/", false},         // no file name: the directory
      {noPath, "/" + noPath, "/" + noPath, false},             // no path: the delimiter and the name
      {"same.log", dir / "a/same.log", "from a\n", true},
      {"same.log", dir / "b/same.log", "from b\n", true},
      {"daily.log", dir / "daily.log", "plain name\n", true},  // dated files are written, this one is read
      {"missing.log", dir / "missing.log", dir / "missing.log", false},
  };
  for (int i = 0; i < 7; ++i) {
    QPlainTextEdit* memo = TabMemo(*w, i + 1);
    EXPECT_EQ(w->pc->tabText(i + 1).toStdString(), want[i].caption) << i;
    EXPECT_EQ(memo->toolTip().toStdString(), want[i].hint) << i;
    EXPECT_EQ(memo->toPlainText().toStdString(), want[i].text) << i;
    // A loaded file is scrolled to its end.
    if (want[i].loaded) {
      EXPECT_TRUE(memo->textCursor().atEnd()) << i;
    }
  }

  // A refresh loads what changed and leaves what cannot be read as it was.
  uled_test::WriteFile(dir / "missing.log", "now here\r\n");
  uled_test::WriteFile(dir / "a/same.log", "from a\r\nmore\r\n");
  ASSERT_TRUE(Refresh(*w));
  EXPECT_EQ(TabMemo(*w, 7)->toPlainText().toStdString(), "now here\n");
  EXPECT_EQ(TabMemo(*w, 4)->toPlainText().toStdString(), "from a\nmore\n");
  EXPECT_EQ(TabMemo(*w, 2)->toPlainText().toStdString(), dir.path() + "/");

  // A file that a writer holds is skipped: its tab keeps what it showed.
  {
    uled::platform::File writer;
    ASSERT_TRUE(writer.Open((dir / "Global.log").c_str(), uled::platform::ShareMode::Append));
    ASSERT_TRUE(writer.Append("three\r\n", 7));
    ASSERT_TRUE(Refresh(*w));
    EXPECT_EQ(TabMemo(*w, 1)->toPlainText().toStdString(), "one\ntwo\n");
    EXPECT_EQ(TabMemo(*w, 7)->toPlainText().toStdString(), "now here\n");
  }
  ASSERT_TRUE(Refresh(*w));
  EXPECT_EQ(TabMemo(*w, 1)->toPlainText().toStdString(), "one\ntwo\nthree\n");
}

// ---- the generators ------------------------------------------------------------------

TEST_F(WindowTest, StartAndStopFollowTheStateTables) {
  Apply(*w, DemoIni(dir.path()));

  Press(w->sbStart1);
  ExpectGenerator(1, true);
  ExpectGenerator(2, false);
  ExpectGenerating(true);
  EXPECT_EQ(w->pc->currentIndex(), 1);

  w->pc->setCurrentIndex(0);
  Press(w->sbStart2);
  ExpectGenerator(1, true);
  ExpectGenerator(2, true);
  ExpectGenerating(true);
  EXPECT_EQ(w->pc->currentIndex(), 1);

  // Stopping one of two: still generating, back to the first log tab.
  w->pc->setCurrentIndex(3);
  Press(w->sbStart1);
  ExpectGenerator(1, false);
  ExpectGenerator(2, true);
  ExpectGenerating(true);
  EXPECT_EQ(w->pc->currentIndex(), 1);

  // Stopping the last: idle again, the page stays.
  w->pc->setCurrentIndex(3);
  Press(w->sbStart2);
  ExpectGenerator(1, false);
  ExpectGenerator(2, false);
  ExpectGenerating(false);
  EXPECT_EQ(w->pc->currentIndex(), 3);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(WindowTest, EventsReachTheGlobalLogAndTheGeneratorsOwnFile) {
  Apply(*w, DemoIni(dir.path()));
  Press(w->sbStart1);
  Press(w->sbStart2);
  // The refresh shows the generator's lines in its tab, scrolled to the end.
  QPlainTextEdit* thread1Memo = TabMemo(*w, 2);
  ASSERT_TRUE(WaitUntil([&] { return thread1Memo->toPlainText().contains("Some event"); }, 8000));
  ASSERT_TRUE(WaitUntil([&] {
    return CompleteLines(dir / "Thread1.log").size() >= 2 && CompleteLines(dir / "Thread2.log").size() >= 2;
  }));
  Press(w->sbStart1);
  Press(w->sbStart2);

  EXPECT_TRUE(thread1Memo->toPlainText().contains("Some event 1"));
  EXPECT_TRUE(thread1Memo->textCursor().atEnd());
  // Each log tab's tooltip shows the counters of the output it writes to.
  w->tRefreshTimer();
  const std::string tip = w->pc->tabToolTip(2).toStdString();
  EXPECT_EQ(tip.rfind("files: ", 0), 0u) << tip;
  const std::size_t written = std::strtoull(tip.c_str() + 7, nullptr, 10);
  EXPECT_GE(written, CompleteLines(dir / "Thread1.log").size()) << tip;
  EXPECT_NE(tip.find(" 0 lost"), std::string::npos) << tip;

  const auto events = GlobalEvents(dir / "Global.log");
  for (const char* source : {"Thread1", "Thread2"}) {
    const auto own = From(events, source);
    ASSERT_GE(own.size(), 2u) << source;
    const auto lines = CompleteLines(dir / (std::string(source) + ".log"));
    ASSERT_EQ(lines.size(), own.size()) << source;
    for (std::size_t i = 0; i < own.size(); ++i) {
      const std::string msg = "Some event " + std::to_string(i + 1);
      EXPECT_EQ(own[i].msg, msg) << source;
      EXPECT_GE(own[i].level, 0);
      EXPECT_LE(own[i].level, 7);
      // The own file's line: "time level source computer user : message".
      const std::string tail = " " + std::to_string(own[i].level) + " " + source + " ";
      EXPECT_NE(lines[i].find(tail), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].substr(lines[i].size() - msg.size() - 3), " : " + msg) << lines[i];
    }
  }
  EXPECT_EQ(events.size(), From(events, "Thread1").size() + From(events, "Thread2").size());
  // The level logs hold exactly the events of their levels.
  std::size_t critical = 0, debug = 0;
  for (const auto& e : events) {
    critical += e.level == 2 || e.level == 3;
    debug += e.level == 7;
  }
  EXPECT_EQ(CompleteLines(dir / "critical.log").size(), critical);
  EXPECT_EQ(CompleteLines(dir / "debug.log").size(), debug);
}

// The label of a generator that an error ended: the library's message, with
// the file's name and the system's reason where the library gives them.
void ExpectFailedOn(QLabel* label, const std::string& file) {
  EXPECT_TRUE(label->isVisible());
  const std::string text = label->text().toStdString();
  const std::string whole = label->toolTip().toStdString();
  EXPECT_EQ(whole.rfind("Can't write to log file", 0), 0u) << whole;
  EXPECT_EQ(text.rfind("Can't write to log file", 0), 0u) << text;
  if (whole != "Can't write to log file") {
    EXPECT_NE(whole.find(file + ": "), std::string::npos) << whole;
  }
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(WindowTest, AGeneratorThatAnErrorEndsSaysWhyWhileTheOtherGoesOn) {
  // Only the periodic refresh is slowed down: what the tabs show comes from
  // the read that follows the error.
  w->tRefresh->setInterval(60000);
  // Thread2's own log cannot be written: its file is a directory.
  ASSERT_EQ(mkdir((dir / "Thread2.log").c_str(), 0700), 0);
  Apply(*w, DemoIni(dir.path()));

  // Alone: the error ends it and the window is idle again.
  Press(w->sbStart2);
  ASSERT_TRUE(WaitUntil([&] { return w->aStartStop2->text() == "Start"; }, 30000));
  EXPECT_EQ(w->sbStart2->text(), "Start");
  EXPECT_EQ(Access::SourceThread2(*w), nullptr);
  ExpectFailedOn(w->lProcess2, dir / "Thread2.log");
  ExpectGenerating(false);
  // Its event reached the global log before the broken one, and the tab shows it.
  ASSERT_TRUE(WaitRefreshed(*w));
  EXPECT_TRUE(TabMemo(*w, 1)->toPlainText().contains("Thread2|Some event 1"));

  // Beside generator 1: generator 1 goes on and the ini text stays locked.
  Press(w->sbStart1);
  Press(w->sbStart2);
  EXPECT_EQ(w->lProcess2->text(), "Processing ...");
  EXPECT_TRUE(w->lProcess2->toolTip().isEmpty());
  ASSERT_TRUE(WaitUntil([&] { return w->aStartStop2->text() == "Start"; }, 30000));
  ExpectFailedOn(w->lProcess2, dir / "Thread2.log");
  ExpectGenerator(1, true);
  ExpectGenerating(true);
  const std::size_t sent = From(GlobalEvents(dir / "Global.log"), "Thread1").size();
  ASSERT_TRUE(WaitUntil([&] { return From(GlobalEvents(dir / "Global.log"), "Thread1").size() >= sent + 2; }));
  EXPECT_TRUE(Reports().empty());

  // Once the file can be written, a new Start is a fresh run from event 1.
  ASSERT_EQ(rmdir((dir / "Thread2.log").c_str()), 0);
  Press(w->sbStart2);
  ExpectGenerator(2, true);
  EXPECT_EQ(w->lProcess2->text(), "Processing ...");
  EXPECT_NE(w->lProcess2->palette().color(QPalette::WindowText), QColor(Qt::red));
  ASSERT_TRUE(WaitUntil([&] { return CompleteLines(dir / "Thread2.log").size() >= 1; }));
  EXPECT_NE(CompleteLines(dir / "Thread2.log")[0].find(" : Some event 1"), std::string::npos);
  Press(w->sbStart1);
  Press(w->sbStart2);
  ExpectGenerating(false);
  const auto thread2 = From(GlobalEvents(dir / "Global.log"), "Thread2");
  ASSERT_GE(thread2.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(thread2[i].msg, "Some event 1") << i;
}

TEST_F(WindowTest, StopReturnsAtOnceAndTheTabsThenShowTheLastEvent) {
  w->tRefresh->setInterval(60000);  // no periodic refresh: only the one after the stop
  Apply(*w, DemoIni(dir.path()));
  Press(w->sbStart1);
  Press(w->sbStart2);
  ASSERT_TRUE(WaitUntil([&] { return CompleteLines(dir / "Thread1.log").size() >= 2; }));
  // Both generators are in their pause now; each stop cuts it short.
  QElapsedTimer clock;
  clock.start();
  Press(w->sbStart1);
  Press(w->sbStart2);
  const qint64 stopMs = clock.elapsed();
  EXPECT_LT(stopMs, 500) << "the stops held the window";
  ExpectGenerating(false);

  const std::string global = uled_test::ReadFile(dir / "Global.log");
  ASSERT_TRUE(WaitRefreshed(*w));
  // Each tab shows its file as it was at the stop, the last event included.
  for (int i = 0; i < 3; ++i) {
    const std::string file = uled_test::ReadFile(dir / kLogFiles[i]);
    std::string shown = file;
    shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
    EXPECT_EQ(TabMemo(*w, i + 1)->toPlainText().toStdString(), shown) << kLogFiles[i];
  }
  // Nothing is written after the stop.
  QTest::qWait(1300);
  EXPECT_EQ(uled_test::ReadFile(dir / "Global.log"), global);
}

TEST_F(WindowTest, StopAndApplyWhileAGeneratorsFileIsHeld) {
  Apply(*w, DemoIni(dir.path()));
  const std::string global = dir / "Global.log", own = dir / "Thread1.log";
  Press(w->sbStart1);
  ASSERT_TRUE(WaitUntil([&] { return CompleteLines(own).size() >= 1; }));
  auto lock = std::make_unique<uled_test::HeldOpen>(own, uled_test::HeldOpen::Write);  // flock -x
  ASSERT_TRUE(lock->ok());
  // Caught in a write: Global.log, written first, has an event that
  // Thread1.log has not.
  ASSERT_TRUE(
      WaitUntil([&] { return From(GlobalEvents(global), "Thread1").size() > CompleteLines(own).size(); }));
  const std::size_t atStop = CompleteLines(own).size();

  // This thread holds the lock: a Stop or an apply that waited for the write
  // would return only when the library gave up on it, with an error.
  Press(w->sbStart1);
  ExpectGenerator(1, false);
  ExpectGenerating(false);
  TempDir other;
  Apply(*w, DemoIni(other.path()));  // applied once the write has ended
  EXPECT_EQ(TabMemo(*w, 1)->toolTip().toStdString(), global);

  lock.reset();
  ASSERT_TRUE(WaitUntil([&] { return TabMemo(*w, 1)->toolTip().toStdString() == other / "Global.log"; }));
  QTest::qWait(1200);
  EXPECT_EQ(CompleteLines(own).size(), atStop + 1);  // the write's one line, nothing after it
  ExpectGenerator(1, false);
  ExpectGenerating(false);
  EXPECT_TRUE(Reports().empty());
}

// Starts generator 1, then generator 2 half a second after generator 1's
// first event, and hands on when generator 1 has sent its second event.
// Generator 1 is then asleep until about 1.0 s from now, generator 2 until
// about 0.5 s from now.
void StartBothHalfASecondApart(TfMainLog& w, const std::string& global) {
  Press(w.sbStart1);
  WaitUntil([&] { return From(GlobalEvents(global), "Thread1").size() >= 1; });
  QTest::qWait(500);
  Press(w.sbStart2);
  WaitUntil([&] { return From(GlobalEvents(global), "Thread1").size() >= 2; });
}

// Helper process: starts both generators, stops them, starts generator 1
// again and stops it after its next event; the global log of `dir` keeps
// the events.
int RunGeneratorsOnce(const std::string& dir) {
  TfMainLog w;
  w.show();
  Apply(w, DemoIni(dir));
  const std::string global = dir + "/Global.log";
  StartBothHalfASecondApart(w, global);
  WaitUntil([&] { return From(GlobalEvents(global), "Thread2").size() >= 2; });
  Press(w.sbStart1);
  Press(w.sbStart2);
  const std::size_t before = GlobalEvents(global).size();
  Press(w.sbStart1);
  WaitUntil([&] { return GlobalEvents(global).size() > before; });
  Press(w.sbStart1);
  return 0;
}
RegisterHelper runGeneratorsOnce("run-generators-once", &RunGeneratorsOnce);

// Each generator numbers its events from 1 up, without gaps, starting
// again at 1 after a restart.
void ExpectNumberedFromOne(const std::vector<Event>& events, const char* source, int runs) {
  int next = 1, starts = 0;
  for (const Event& e : From(events, source)) {
    if (e.msg == "Some event 1") {
      next = 1;
      ++starts;
    }
    EXPECT_EQ(e.msg, "Some event " + std::to_string(next)) << source;
    ++next;
  }
  EXPECT_EQ(starts, runs) << source;
}

TEST(Generators, TwoRunsThatStartTheSameGeneratorsDrawTheSameLevels) {
  TempDir first, second;
  // Two separate runs of the program, side by side.
  auto a = StartHelper("run-generators-once", first.path());
  auto b = StartHelper("run-generators-once", second.path());
  const auto ra = FinishHelper(*a);
  const auto rb = FinishHelper(*b);
  ASSERT_TRUE(ra.finished && rb.finished);
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  ASSERT_EQ(rb.exitCode, 0) << rb.err;

  const auto one = GlobalEvents(first / "Global.log");
  const auto two = GlobalEvents(second / "Global.log");
  for (const auto* events : {&one, &two}) {
    ASSERT_GE(events->size(), 5u);
    ExpectNumberedFromOne(*events, "Thread1", 2);
    ExpectNumberedFromOne(*events, "Thread2", 1);
    // The restarted generator's event is the last one.
    EXPECT_EQ(events->back(), (Event{events->back().level, "Thread1", "Some event 1"}));
  }
  // The levels in the order they were drawn, by either generator, restart
  // included: the same in both runs.
  std::vector<int> levelsOne, levelsTwo;
  for (const Event& e : one) levelsOne.push_back(e.level);
  for (const Event& e : two) levelsTwo.push_back(e.level);
  const std::size_t n = std::min(levelsOne.size(), levelsTwo.size());
  levelsOne.resize(n);
  levelsTwo.resize(n);
  EXPECT_EQ(levelsOne, levelsTwo);
  EXPECT_GT(std::set<int>(levelsOne.begin(), levelsOne.end()).size(), 1u);  // the levels vary
  // Normally both runs interleave alike and send the same events.
  if (one.size() == two.size()) {
    EXPECT_EQ(one, two);
  }
}

// Helper process: runs the program's own main loop; starts both generators
// and closes the window while both run. After the window is gone the
// generators must have ended: nothing is written any more.
int CloseWhileBothRun(const std::string& dir) {
  const std::string global = dir + "/Global.log";
  QTimer::singleShot(0, [&] {
    TfMainLog* w = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* main = qobject_cast<TfMainLog*>(top)) w = main;
    if (w == nullptr) QCoreApplication::exit(3);
    Apply(*w, DemoIni(dir));
    StartBothHalfASecondApart(*w, global);
    w->close();
  });
  const int result = leddemo::RunLedDemo(*qApp);
  if (result != 0) return result;
  const std::string after = uled_test::ReadFile(global);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (uled_test::ReadFile(global) != after) {
    std::fprintf(stderr, "written after the window was gone\n");
    return 4;
  }
  std::printf("quiet\n");
  return 0;
}
RegisterHelper closeWhileBothRun("close-while-both-run", &CloseWhileBothRun);

TEST(Program, ClosingTheWindowStopsGenerator2Then1BeforeTheLibraryEnds) {
  TempDir dir;
  auto child = StartHelper("close-while-both-run", dir.path());
  const auto result = FinishHelper(*child);
  ASSERT_TRUE(result.finished);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "quiet\n");
  // The window closed right after generator 1's second event, half a second
  // after generator 2's first: both stopped in their pause, without another
  // event. Generator 1 may send its third event at 2.0 s when the window is
  // slow to get to it.
  const auto events = GlobalEvents(dir / "Global.log");
  EXPECT_EQ(From(events, "Thread2").size(), 1u);
  EXPECT_GE(From(events, "Thread1").size(), 2u);
  EXPECT_LE(From(events, "Thread1").size(), 3u);
}

// ---- help ------------------------------------------------------------------------

TEST_F(WindowTest, HelpShowsTopic205OfTheFileBesideTheProgram) {
  Access::SetExeDir(*w, dir.path());
  uled_test::WriteFile(dir / "oled.hlp",
                       "[204] Before\nno\n[205] Main topic\nline a\nline b\n[206] After\nno\n");
  Press(w->sbHelp);
  auto* help = w->findChild<leddemo::THelpWindow*>();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_FALSE(help->isModal());
  EXPECT_EQ(help->parentWidget(), w.get());
  EXPECT_EQ(help->windowTitle(), "Main topic");
  EXPECT_EQ(help->mText->toPlainText(), "line a\nline b");
  EXPECT_TRUE(Reports().empty());
  // A second press shows the same window again.
  Press(w->sbHelp);
  EXPECT_EQ(w->findChildren<leddemo::THelpWindow*>().size(), 1);
}

TEST_F(WindowTest, HelpWithoutAUsableFileReportsItsPath) {
  const std::string file = dir / "oled.hlp";
  Access::SetExeDir(*w, dir.path());
  Press(w->sbHelp);  // missing
  ASSERT_TRUE(mkdir(file.c_str(), 0700) == 0);
  Press(w->sbHelp);  // a directory
  rmdir(file.c_str());
  uled_test::WriteFile(file, "[204] Other\n");
  Press(w->sbHelp);  // no topic 205

  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 3);
  for (QMessageBox* box : reports) {
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QString::fromStdString(file))) << box->text().toStdString();
  }
  EXPECT_EQ(w->findChild<leddemo::THelpWindow*>(), nullptr);
}

// ---- keyboard and state --------------------------------------------------------------

TEST_F(WindowTest, EveryButtonHasAShortcutThatItsTooltipNames) {
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  struct Key {
    QToolButton* button;
    QKeySequence key;
    const char* name;
  };
  const Key keys[] = {
      {w->sbStart1, QKeySequence(Qt::ALT | Qt::Key_1), "Alt+1"},
      {w->sbStart2, QKeySequence(Qt::ALT | Qt::Key_2), "Alt+2"},
      {w->sbProcessIniFile, QKeySequence(Qt::CTRL | Qt::Key_Return), "Ctrl+Return"},
      {w->sbHelp, QKeySequence(Qt::Key_F1), "F1"},
  };
  for (const Key& k : keys) EXPECT_TRUE(k.button->toolTip().contains(k.name)) << k.name;

  // The generators from the keyboard, from any page.
  Apply(*w, DemoIni(dir.path()));
  w->pc->setCurrentIndex(0);
  QTest::keySequence(w.get(), keys[0].key);
  ExpectGenerator(1, true);
  QTest::keySequence(w.get(), keys[1].key);
  ExpectGenerator(2, true);
  // Locked: the ini text cannot be applied, from the keyboard either.
  w->mIniFile->setFocus();
  QTest::keySequence(w->mIniFile, keys[2].key);
  EXPECT_EQ(w->pc->count(), 6);
  QTest::keySequence(w.get(), keys[0].key);
  QTest::keySequence(w.get(), keys[1].key);
  ExpectGenerator(1, false);
  ExpectGenerator(2, false);

  // Ctrl+Return applies the text while the caret is in it, and from a log tab.
  w->pc->setCurrentIndex(0);
  w->mIniFile->setPlainText(QString::fromStdString("[Global]\nPath=" + dir.path() + "\nFileName=one.log\n"));
  w->mIniFile->setFocus();
  QTest::keySequence(w->mIniFile, keys[2].key);
  // A generator just stopped may still be in its last write; the text is
  // applied once that write has ended.
  ASSERT_TRUE(WaitUntil([&] { return w->pc->count() == 2; })) << w->pc->count();
  EXPECT_EQ(w->pc->tabText(1), "one.log");
  EXPECT_FALSE(w->mIniFile->toPlainText().contains("\n\n"));  // no line break typed into it
  w->mIniFile->setPlainText(QString::fromStdString("[Global]\nPath=" + dir.path() + "\nFileName=two.log\n"));
  w->pc->setCurrentIndex(1);
  QTest::keySequence(w.get(), keys[2].key);
  EXPECT_EQ(w->pc->tabText(1), "two.log");

  // F1 opens the help.
  Access::SetExeDir(*w, dir.path());
  uled_test::WriteFile(dir / "oled.hlp", "[205] Main topic\ntext\n");
  QTest::keySequence(w.get(), keys[3].key);
  auto* help = w->findChild<leddemo::THelpWindow*>();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->windowTitle(), "Main topic");
  EXPECT_TRUE(Reports().empty());
}

TEST_F(WindowTest, TheLockedIniTextLooksReadOnlyAndSaysWhy) {
  Apply(*w, DemoIni(dir.path()));
  const QColor editable = w->mIniFile->palette().color(QPalette::Base);
  const QColor grey = w->palette().color(QPalette::Window);
  ASSERT_NE(editable, grey);
  EXPECT_TRUE(w->mIniFile->toolTip().isEmpty());

  Press(w->sbStart1);
  EXPECT_TRUE(w->mIniFile->isReadOnly());
  EXPECT_EQ(w->mIniFile->palette().color(QPalette::Base), grey);
  EXPECT_EQ(w->mIniFile->palette().color(QPalette::Text), QColor(Qt::blue));
  EXPECT_TRUE(w->mIniFile->toolTip().contains("generator")) << w->mIniFile->toolTip().toStdString();
  // Typing changes nothing.
  const QString text = w->mIniFile->toPlainText();
  w->mIniFile->setFocus();
  QTest::keyClicks(w->mIniFile, "xyz");
  EXPECT_EQ(w->mIniFile->toPlainText(), text);

  Press(w->sbStart2);
  Press(w->sbStart1);  // generator 2 still runs: still locked
  EXPECT_EQ(w->mIniFile->palette().color(QPalette::Base), grey);
  Press(w->sbStart2);
  EXPECT_FALSE(w->mIniFile->isReadOnly());
  EXPECT_EQ(w->mIniFile->palette().color(QPalette::Base), editable);
  EXPECT_TRUE(w->mIniFile->toolTip().isEmpty());
}

// Centred where it fits and never with its title bar off the screen.
TEST(WindowPlacement, CentredIfItFitsTitleBarAlwaysOnScreen) {
  struct Case {
    QSize frame;
    QRect area;
    QPoint at;
  };
  const Case cases[] = {
      {{704, 530}, {0, 0, 1024, 768}, {159, 118}},       // centred
      {{704, 530}, {100, 50, 1024, 768}, {259, 168}},    // on a second screen
      {{704, 530}, {0, 0, 640, 480}, {0, 0}},            // larger than the screen
      {{704, 530}, {0, 30, 640, 450}, {0, 30}},          // below a panel at the top
      {{704, 530}, {0, 0, 800, 480}, {47, 0}},           // fits across, not down
      {{704, 530}, {0, 0, 640, 1024}, {0, 246}},         // fits down, not across
  };
  for (const Case& c : cases) EXPECT_EQ(leddemo::WindowPosition(c.frame, c.area), c.at) << c.area.width();
}

// Helper process on a 640 x 480 screen: prints where the window opened.
int PlaceOnSmallScreen(const std::string&) {
  TfMainLog w;
  w.show();
  if (!QTest::qWaitForWindowExposed(&w)) return 2;
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  std::printf("%d %d %d %d %d %d\n", area.width(), area.height(), w.frameGeometry().x(), w.frameGeometry().y(),
              w.width(), w.height());
  return 0;
}
RegisterHelper placeOnSmallScreen("place-on-small-screen", &PlaceOnSmallScreen);

TEST(WindowPlacement, OnA640By480ScreenTheTitleBarIsOnTheScreen) {
  TempDir dir;
  uled_test::WriteFile(dir / "screen.json",
                       R"({"windowFrameMargins": true, "screens": [{"name": "small", "x": 0, "y": 0, )"
                       R"("width": 640, "height": 480, "logicalDpi": 96}]})");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LEDDEMO_TEST_HELPER", "place-on-small-screen");
  env.insert("LEDDEMO_TEST_DIR", QString::fromStdString(dir.path()));
  env.insert("QT_QPA_PLATFORM", QString::fromStdString("offscreen:configfile=" + (dir / "screen.json")));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {});
  const auto result = FinishHelper(child);
  ASSERT_TRUE(result.finished);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  int areaW = 0, areaH = 0, x = -1, y = -1, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(result.out.c_str(), "%d %d %d %d %d %d", &areaW, &areaH, &x, &y, &width, &height), 6)
      << result.out;
  EXPECT_EQ(areaW, 640);
  EXPECT_EQ(areaH, 480);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(width, 704);  // the fixed size is kept
  EXPECT_EQ(height, 511);
}

// ---- the temporary file ---------------------------------------------------------------

TEST(TempFile, LivesInAPrivateDirectoryThatGoesWithTheWindow) {
  TempDir tmp;
  EnvOverride env("TMPDIR", tmp.path());
  std::string privateDir;
  {
    TfMainLog w;
    const std::string name = Access::TempFileName(w);
    privateDir = name.substr(0, name.rfind('/'));
    EXPECT_EQ(privateDir.substr(0, tmp.path().size() + 7), tmp.path() + "/ledemo");
    struct stat st {};
    ASSERT_EQ(lstat(privateDir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // Between operations the file does not exist.
    EXPECT_FALSE(uled_test::Exists(name));
    Apply(w, DemoIni(tmp.path()));
    EXPECT_FALSE(uled_test::Exists(name));
    EXPECT_EQ(w.pc->tabText(1), "Global.log");

    // A link at the file's place is not followed: the apply fails and says so.
    uled_test::WriteFile(tmp / "victim", "keep");
    ASSERT_EQ(symlink((tmp / "victim").c_str(), name.c_str()), 0);
    Apply(w, "[Global]\nPath=" + tmp.path() + "\nFileName=other.log\n");
    EXPECT_EQ(uled_test::ReadFile(tmp / "victim"), "keep");
    EXPECT_EQ(w.findChildren<QMessageBox*>().size(), 1);
    EXPECT_EQ(w.pc->count(), 6);  // tabs unchanged
    unlink(name.c_str());
  }
  EXPECT_FALSE(uled_test::Exists(privateDir));
  EXPECT_EQ(uled_test::ListDir(tmp.path()), std::vector<std::string>{"victim"});
}

TEST(TempFile, WithoutATemporaryDirectoryTheProgramDirectoryServes) {
  TempDir tmp;
  EnvOverride env("TMPDIR", tmp / "not-there");
  TfMainLog w;
  const std::string name = Access::TempFileName(w);
  EXPECT_EQ(name.substr(0, ProgramDir().size() + 7), ProgramDir() + "/ledemo");
  EXPECT_EQ(w.pc->count(), 6);
}

TEST(TempFile, NoTemporaryFileMeansNoWindowAndExitCode1) {
  // Nothing can be created in /proc, whoever runs the test.
  {
    EnvOverride env("TMPDIR", "/proc");
    try {
      TfMainLog w;
      FAIL() << "window created";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Can't create temp file!");
    }
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", "/proc");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  const auto result = RunProcess(LEDDEMO_PROGRAM, env);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Can't create temp file!"), std::string::npos) << result.err;
}

}  // namespace

TEST_F(WindowTest, ProcessIniListsFindingsAndClearsAnOldError) {
  // Thread2's own log cannot be written: its file is a directory.
  ASSERT_EQ(mkdir((dir / "Thread2.log").c_str(), 0700), 0);
  Apply(*w, DemoIni(dir.path()));
  ASSERT_EQ(w->lbFindings->count(), 1);  // the directory in the way
  EXPECT_TRUE(w->lbFindings->item(0)->text().contains(QString::fromStdString(dir / "Thread2.log")));
  Press(w->sbStart2);
  ASSERT_TRUE(WaitUntil([&] { return w->aStartStop2->text() == "Start"; }, 30000));
  ExpectFailedOn(w->lProcess2, dir / "Thread2.log");
  // The label's context menu copies its whole text.
  const QList<QAction*> actions = w->lProcess2->actions();
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(w->lProcess2->contextMenuPolicy(), Qt::ActionsContextMenu);
  actions[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), w->lProcess2->toolTip());
  EXPECT_TRUE(QApplication::clipboard()->text().contains(QString::fromStdString(dir / "Thread2.log")));

  // A text with a mistake of several kinds: each is listed, whole, and the
  // window is not blocked.
  ASSERT_EQ(rmdir((dir / "Thread2.log").c_str()), 0);
  uled_test::WriteFile(dir / "plain", "a file, no directory");
  Apply(*w, "[Global]\nPath=" + dir.path() + "\nFileName=all.log\nLevels=DEBUG,BOGUS\nRotate=Sometimes\n" +
                "[Log-x]\nPath=" + (dir / "plain") + "/sub\nFileName=x.log\n");
  EXPECT_FALSE(w->lProcess2->isVisible());  // the old error is gone
  std::vector<std::string> texts;
  for (int i = 0; i < w->lbFindings->count(); ++i)
    texts.push_back(w->lbFindings->item(i)->text().toStdString());
  ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
  EXPECT_EQ(texts[0].rfind("Line 4: unknown level name \"BOGUS\"", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1].rfind("Line 5: Rotate value \"Sometimes\"", 0), 0u) << texts[1];
  EXPECT_EQ(texts[2], "Line 7: log file " + (dir / "plain") +
                          "/sub/x.log cannot be created or written: Not a directory");
  EXPECT_EQ(w->lbFindings->item(2)->toolTip().toStdString(), texts[2]);
  EXPECT_TRUE(w->lbFindings->isVisibleTo(w.get()));
  EXPECT_TRUE(Reports().empty());

  Apply(*w, DemoIni(dir.path()));
  EXPECT_EQ(w->lbFindings->count(), 0);
  EXPECT_FALSE(w->lbFindings->isVisibleTo(w.get()));
}
