// TfMainLog: the demo's main window. It edits an ini text in the format of
// "logdef.ini" and applies it to the logging library, starts and stops two
// event generators, shows every configured log file in a read-only tab that
// is reloaded every two seconds while a generator runs, and opens the help.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QApplication;
class QActionGroup;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;

namespace leddemo {

class THelpWindow;
class TLogThread;

class TfMainLog : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the form, finds the executable's directory, reserves the
  // temporary file, puts the directory into the ini text as the global Path
  // and applies the text. Raises on failure ("Can't create temp file!").
  explicit TfMainLog(QWidget* Owner = nullptr);
  // Stops generator 2, then generator 1, waiting for each.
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
  QActionGroup* ActionList1;
  QAction* aStartStop1;
  QAction* aStartStop2;
  QAction* aProcessIni;
  QTimer* tRefresh;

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

  // One log tab: the definition's file name and the tab's memo (owned by
  // the tab sheet, not by this list).
  struct TLogTab {
    std::string FileName;
    QPlainTextEdit* Memo;
  };

  void CreateComponents();
  std::string MakeTempFileName();
  void SetIniGlobalPath();
  void ProcessIni();
  void AddLogTab(const std::string& Path, const std::string& FileName);
  void RefreshLogTabs();
  void StartStop(std::unique_ptr<TLogThread>& Thread, QAction* Action, QLabel* Label, const char* SObject);
  void UpdateWindowState();
  void ReportError(const QString& Message);
  void RemoveTempDir() noexcept;

  std::string ExeDir;
  std::string TempDir;  // private directory that holds TempFileName
  std::string TempFileName;
  std::vector<TLogTab> LogTabs;
  std::unique_ptr<TLogThread> SourceThread1;
  std::unique_ptr<TLogThread> SourceThread2;
  QPointer<THelpWindow> HelpWindow;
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
