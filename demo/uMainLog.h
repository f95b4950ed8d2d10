// TfMainLog: the demo's main window. It edits an ini text in the format of
// "logdef.ini" and applies it to the logging library, starts and stops two
// event generators, shows every configured log file in a read-only tab that
// follows the file every two seconds while a generator runs, and opens the
// help. A generator that an error ends shows the error in its label. What it
// does besides showing it (the temporary file, the apply, the generators) is
// its controller's (main_log_controller.h).
#pragma once

#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include <uled/output_stats.h>

#include "log_tab_reader.h"
#include "log_tab_view.h"
#include "main_log_controller.h"

class QAction;
class QApplication;
class QActionGroup;
class QFrame;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;

namespace leddemo {

class THelpWindow;

// Where a window of `Frame` size goes on a screen whose free area is `Area`:
// centred, moved into the area where it fits, and never with its top-left
// corner (and so its title bar) off the area.
QPoint WindowPosition(const QSize& Frame, const QRect& Area);

class TfMainLog : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the form, finds the executable's directory, reserves the
  // temporary file, puts the directory into the ini text as the global Path
  // and applies the text. Raises on failure ("Can't create temp file!").
  explicit TfMainLog(QWidget* Owner = nullptr);
  // Stops generator 2, then generator 1, waiting for each, and for those
  // still ending after their Stop.
  ~TfMainLog() override;

  // The form's components.
  QSplitter* Splitter1;  // vertical: upper panels | Panel3
  QSplitter* Splitter2;  // horizontal: Panel1 | Panel2
  QFrame* Panel1;
  QLabel* Label1;
  QToolButton* sbStart1;
  QLabel* lProcess1;
  QFrame* Panel2;
  QLabel* Label4;
  QToolButton* sbStart2;
  QLabel* lProcess2;
  QFrame* Panel3;
  QTabWidget* pc;
  QWidget* tsIniFile;
  QFrame* Panel4;
  QToolButton* sbProcessIniFile;
  QToolButton* sbHelp;
  QPlainTextEdit* mIniFile;
  // The mistakes that the configuration check found in the ini text at the
  // latest "Process Ini File", one item each with its whole text; hidden
  // when there are none.
  QListWidget* lbFindings;
  QActionGroup* ActionList1;
  QAction* aStartStop1;
  QAction* aStartStop2;
  QAction* aProcessIni;
  QTimer* tRefresh;

  // What the locked ini text says about itself.
  static constexpr const char* LockedIniHint =
      "Locked while a generator runs: stop both generators to edit and apply the text";

  // The help file beside the executable and the topic shown from it.
  static constexpr const char* HelpFileName = "oled.hlp";
  static constexpr int HelpContext = 205;

 public slots:
  void aProcessIniExecute();
  void aStartStop1Execute();
  void aStartStop2Execute();
  void tRefreshTimer();
  void sbHelpClick();

 private:
  friend struct TfMainLogTestAccess;

  // One log tab: the definition's file name, the tab's memo (owned by the
  // tab sheet, not by this list), what reads its file (none when the
  // definition writes no file), what shows its lines, and the pieces of text
  // read but not shown yet.
  struct TLogTab {
    std::string FileName;
    std::string Output;  // "files", or the definition's collector
    QPlainTextEdit* Memo;
    std::shared_ptr<TTabSource> Source;
    std::unique_ptr<TLogTabView> View;
    std::vector<TTabText> Pending;
  };
  // One generator's controls.
  struct TGenerator {
    QAction* Action;
    QLabel* Label;
  };

  void CreateComponents();
  void ProcessIni();
  // Fills lbFindings with the findings of the latest apply.
  void ShowFindings(const std::vector<uled::ConfigFinding>& Findings);
  // A tab for `File`, whose tooltip shows the counters of its output.
  void AddLogTab(const TLogFile& File);
  // Puts each output's counters (uled::GetOutputStats) into its tabs' tooltips.
  void ShowOutputCounters();
  void RefreshLogTabs();
  void TabTextsRead(unsigned Read, std::vector<TTabText> Texts);
  void ShowPendingText();
  bool RefreshIdle() const;
  TGenerator Generator(int Number);
  void StartStop(int Number);
  void GeneratorFailed(int Number, const std::string& Message);
  void UpdateWindowState(bool SelectFirstLogTab);
  void ReportError(const QString& Message);

  // The temporary file, the apply and the generators.
  std::unique_ptr<TMainLogController> Controller;
  std::vector<TLogTab> LogTabs;
  QPointer<THelpWindow> HelpWindow;
  QPalette IniColours;  // the ini text's colours while it can be edited
  // Reading the log files: the last read asked for, the last one shown,
  // and the timer that shows read text a slice at a time.
  std::unique_ptr<TLogTabReader> TabReader;
  unsigned ReadAsked = 0;
  unsigned ReadDone = 0;
  QTimer* tShowText = nullptr;
};

// Runs the program on `Application`: creates the main window, runs the
// event loop until it is closed, then destroys the window, which stops the
// generators. An error while the window is being created is reported
// (ReportStartupError) and gives exit code 1.
int RunLedDemo(QApplication& Application);

// Prints `Message` on standard error and, when the platform has a display,
// shows it in an error box.
void ReportStartupError(const std::string& Message);

}  // namespace leddemo
