#include "uMainLog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "help_file.h"

namespace leddemo {

namespace {

const QColor kLime(0, 255, 0);

// A font asked for by name. Where that family is not installed, the
// system's family of the same kind takes its place, at the same pixel
// height.
QFont FontByName(const char* Family, int PixelHeight, QFont::StyleHint Hint,
                 QFontDatabase::SystemFont Fallback) {
  QFont font(QString::fromLatin1(Family));
  font.setFamilies({QString::fromLatin1(Family), QFontDatabase::systemFont(Fallback).family()});
  font.setStyleHint(Hint);
  font.setPixelSize(PixelHeight);
  return font;
}

QFrame* NewPanel(QWidget* Parent, bool Bevel) {
  auto* panel = new QFrame(Parent);
  if (Bevel) {
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setLineWidth(1);
  } else {
    panel->setFrameShape(QFrame::NoFrame);
  }
  return panel;
}

QToolButton* NewSpeedButton(QWidget* Parent, const QRect& Geometry) {
  auto* button = new QToolButton(Parent);
  button->setGeometry(Geometry);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Speed buttons are pressed with the mouse only; they never take focus.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QLabel* NewLabel(QWidget* Parent, const QString& Caption, const QPoint& At) {
  auto* label = new QLabel(Caption, Parent);
  label->move(At);
  label->adjustSize();
  return label;
}

QLabel* NewFixedLabel(QWidget* Parent, const QString& Caption, const QRect& Geometry) {
  auto* label = new QLabel(Caption, Parent);
  label->setGeometry(Geometry);
  // The text can be selected and copied: the reason an error gives, say.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The lines of a memo, as the user sees them.
std::vector<std::string> MemoLines(const QPlainTextEdit* Memo) {
  std::vector<std::string> lines;
  const QString text = Memo->toPlainText();
  if (text.isEmpty()) return lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
  return lines;
}

void SetMemoLines(QPlainTextEdit* Memo, const std::vector<std::string>& Lines) {
  QStringList list;
  for (const std::string& line : Lines) list << QString::fromStdString(line);
  Memo->setPlainText(list.join(QLatin1Char('\n')));
}

// The longest the window's thread shows read text at a time before it
// lets the window repaint and take input.
constexpr qint64 kShowSliceMs = 10;

}  // namespace

// ---- construction ----------------------------------------------------------

QPoint WindowPosition(const QSize& Frame, const QRect& Area) {
  QPoint at = Area.center() - QPoint(Frame.width() / 2, Frame.height() / 2);
  // Into the area where it fits; a window larger than the area keeps its
  // top-left corner, and with it the title bar, on the area.
  at.setX(std::max(Area.left(), std::min(at.x(), Area.left() + Area.width() - Frame.width())));
  at.setY(std::max(Area.top(), std::min(at.y(), Area.top() + Area.height() - Frame.height())));
  return at;
}

TfMainLog::TfMainLog(QWidget* Owner) : QMainWindow(Owner) {
  CreateComponents();
  // Read text comes back through the window's event loop.
  TabReader = std::make_unique<TLogTabReader>([this](unsigned Read, std::vector<TTabText> Texts) {
    QMetaObject::invokeMethod(
        this, [this, Read, Texts = std::move(Texts)]() mutable { TabTextsRead(Read, std::move(Texts)); },
        Qt::QueuedConnection);
  });

  std::string exeDir = QCoreApplication::applicationDirPath().toStdString();
  if (!exeDir.empty() && exeDir.back() == '/') exeDir.pop_back();
  // What the generators report comes back through the window's event loop;
  // nothing comes once the window has gone. A failure to reserve the
  // temporary file leaves the constructor.
  Controller = std::make_unique<TMainLogController>(std::move(exeDir), [this](std::function<void()> Task) {
    QMetaObject::invokeMethod(this, std::move(Task), Qt::QueuedConnection);
  });
  Controller->OnGeneratorFailed = [this](int Number, const std::string& Message) {
    GeneratorFailed(Number, Message);
  };
  Controller->OnApplyDue = [this] { aProcessIniExecute(); };

  SetMemoLines(mIniFile, Controller->WithGlobalPath(MemoLines(mIniFile)));
  // Apply the text exactly as a press of "Process Ini File" does; an error
  // here leaves the constructor (the controller removes the temporary file).
  if (aProcessIni->isEnabled()) ProcessIni();
}

void TfMainLog::CreateComponents() {
  setObjectName("fMainLog");
  setWindowTitle("Orm Led DEMO");
  setFont(FontByName("MS Sans Serif", 11, QFont::SansSerif, QFontDatabase::GeneralFont));
  setFixedSize(704, 511);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

  // Actions first: the buttons take their captions and states from them.
  ActionList1 = new QActionGroup(this);
  ActionList1->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
  aStartStop1 = new QAction("Start", ActionList1);
  aStartStop2 = new QAction("Start", ActionList1);
  aProcessIni = new QAction("Process Ini File", ActionList1);
  connect(aStartStop1, &QAction::triggered, this, &TfMainLog::aStartStop1Execute);
  connect(aStartStop2, &QAction::triggered, this, &TfMainLog::aStartStop2Execute);
  connect(aProcessIni, &QAction::triggered, this, &TfMainLog::aProcessIniExecute);
  // The keyboard reaches every action, whichever page is on show.
  aStartStop1->setShortcut(QKeySequence(Qt::ALT | Qt::Key_1));
  aStartStop2->setShortcut(QKeySequence(Qt::ALT | Qt::Key_2));
  aProcessIni->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  aStartStop1->setToolTip("Start or stop generator 1 (Alt+1)");
  aStartStop2->setToolTip("Start or stop generator 2 (Alt+2)");
  aProcessIni->setToolTip("Apply the ini text to the logging library (Ctrl+Return)");
  addActions(ActionList1->actions());

  // Splitter1 moves the border between the upper panels and Panel3,
  // Splitter2 the one between Panel1 and Panel2.
  Splitter1 = new QSplitter(Qt::Vertical, this);
  Splitter1->setHandleWidth(3);
  Splitter2 = new QSplitter(Qt::Horizontal, Splitter1);
  Splitter2->setHandleWidth(3);

  Panel1 = NewPanel(Splitter2, true);
  Label1 = NewLabel(Panel1, "Source Thread 1", QPoint(16, 8));
  sbStart1 = NewSpeedButton(Panel1, QRect(16, 40, 65, 22));
  sbStart1->setDefaultAction(aStartStop1);
  lProcess1 = NewFixedLabel(Panel1, "Processing ...", QRect(16, 88, 305, 13));
  lProcess1->hide();

  Panel2 = NewPanel(Splitter2, true);
  Label4 = NewLabel(Panel2, "Source Thread 2", QPoint(16, 8));
  sbStart2 = NewSpeedButton(Panel2, QRect(16, 40, 65, 22));
  sbStart2->setDefaultAction(aStartStop2);
  lProcess2 = NewFixedLabel(Panel2, "Processing ...", QRect(16, 88, 305, 13));
  lProcess2->hide();
  // The whole text of a generator's error (the label may show it shortened)
  // can be copied from the label's context menu.
  for (QLabel* label : {lProcess1, lProcess2}) {
    auto* copy = new QAction("Copy Whole Text", label);
    connect(copy, &QAction::triggered, label, [label] {
      QApplication::clipboard()->setText(label->toolTip().isEmpty() ? label->text() : label->toolTip());
    });
    label->addAction(copy);
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
  }

  Splitter2->addWidget(Panel1);
  Splitter2->addWidget(Panel2);
  Splitter2->setStretchFactor(0, 0);
  Splitter2->setStretchFactor(1, 1);
  Splitter2->setSizes({345, 356});

  Panel3 = NewPanel(Splitter1, true);
  auto* panel3Layout = new QVBoxLayout(Panel3);
  panel3Layout->setContentsMargins(1, 1, 1, 1);
  pc = new QTabWidget(Panel3);
  panel3Layout->addWidget(pc);

  tsIniFile = new QWidget();
  auto* sheetLayout = new QVBoxLayout(tsIniFile);
  sheetLayout->setContentsMargins(0, 0, 0, 0);
  sheetLayout->setSpacing(0);
  Panel4 = NewPanel(tsIniFile, false);
  Panel4->setFixedHeight(25);
  sbProcessIniFile = NewSpeedButton(Panel4, QRect(0, 0, 145, 22));
  sbProcessIniFile->setDefaultAction(aProcessIni);
  sbHelp = NewSpeedButton(Panel4, QRect(616, 0, 73, 22));
  sbHelp->setText("Help");
  sbHelp->setToolTip("Show the help (F1)");
  connect(sbHelp, &QToolButton::clicked, this, &TfMainLog::sbHelpClick);
  auto* helpKey = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(helpKey, &QShortcut::activated, this, &TfMainLog::sbHelpClick);

  mIniFile = new QPlainTextEdit(tsIniFile);
  mIniFile->setFont(FontByName("Courier New", 11, QFont::TypeWriter, QFontDatabase::FixedFont));
  QPalette iniColours = mIniFile->palette();
  iniColours.setColor(QPalette::Text, Qt::blue);
  mIniFile->setPalette(iniColours);
  IniColours = iniColours;
  mIniFile->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  sheetLayout->addWidget(Panel4);
  sheetLayout->addWidget(mIniFile);
  lbFindings = new QListWidget(tsIniFile);
  lbFindings->setObjectName("Findings");
  lbFindings->setWordWrap(true);
  lbFindings->setMaximumHeight(110);
  lbFindings->setToolTip("Mistakes found in the ini text when it was last applied");
  lbFindings->hide();
  sheetLayout->addWidget(lbFindings);
  SetMemoLines(mIniFile, InitialIniLines());
  pc->addTab(tsIniFile, "Ini file");
  pc->setCurrentIndex(0);

  Splitter1->addWidget(Splitter2);
  Splitter1->addWidget(Panel3);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  Splitter1->setSizes({107, 401});
  setCentralWidget(Splitter1);

  setTabOrder(pc, mIniFile);

  tRefresh = new QTimer(this);
  tRefresh->setInterval(2000);
  connect(tRefresh, &QTimer::timeout, this, &TfMainLog::tRefreshTimer);
  tShowText = new QTimer(this);
  tShowText->setSingleShot(true);
  tShowText->setInterval(0);
  connect(tShowText, &QTimer::timeout, this, &TfMainLog::ShowPendingText);

  // Centred on the screen, with the title bar on it even where the screen
  // is smaller than the window.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(WindowPosition(size(), screen->availableGeometry()));
}

// ---- applying the ini text -------------------------------------------------

void TfMainLog::aProcessIniExecute() {
  // A stopped generator still in a write holds the library's lock, which
  // the load would wait for: the text is applied once that write has ended.
  if (!Controller->MayApplyNow()) return;
  try {
    ProcessIni();
  } catch (const std::exception& e) {
    ReportError(QString::fromStdString(e.what()));
  }
}

void TfMainLog::ProcessIni() {
  const TIniApplied applied = Controller->ApplyIni(MemoLines(mIniFile));
  ShowFindings(applied.Findings);
  // A new configuration: an error of a stopped generator is old news.
  for (int number : {1, 2}) {
    if (!Controller->Running(number)) {
      QLabel* label = Generator(number).Label;
      label->hide();
      label->setToolTip(QString());
      label->setPalette(QPalette());
    }
  }

  while (pc->count() > 1) {
    QWidget* page = pc->widget(pc->count() - 1);
    pc->removeTab(pc->count() - 1);
    delete page;  // its memo goes with it
  }
  LogTabs.clear();
  for (const TLogFile& file : applied.Files) AddLogTab(file);
  ShowOutputCounters();
  RefreshLogTabs();
}

void TfMainLog::ShowFindings(const std::vector<uled::ConfigFinding>& Findings) {
  lbFindings->clear();
  for (const uled::ConfigFinding& f : Findings) {
    // The text is saved to a temporary file: its lines are the ini text's.
    const QString text = f.line > 0
                             ? QString("Line %1: %2").arg(f.line).arg(QString::fromStdString(f.message))
                             : QString::fromStdString(f.message);
    auto* item = new QListWidgetItem(text, lbFindings);
    item->setToolTip(text);
  }
  lbFindings->setVisible(lbFindings->count() > 0);
}

void TfMainLog::AddLogTab(const TLogFile& File) {
  const std::size_t index = LogTabs.size();
  LogTabs.emplace_back();
  LogTabs[index].FileName = File.FileName;
  LogTabs[index].Output = File.Output;

  auto* sheet = new QWidget();
  pc->addTab(sheet, QString::fromStdString(File.FileName));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* memo = new QPlainTextEdit(sheet);
  memo->setObjectName("LogMemo");
  layout->addWidget(memo);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setFont(mIniFile->font());
  QPalette colours = memo->palette();
  colours.setColor(QPalette::Text, kLime);
  colours.setColor(QPalette::Base, Qt::black);
  memo->setPalette(colours);

  const std::string hint = File.FullName();
  memo->setToolTip(QString::fromStdString(hint));
  memo->setPlainText(QString::fromStdString(hint));
  memo->setReadOnly(true);

  LogTabs[index].Memo = memo;
  LogTabs[index].View = std::make_unique<TLogTabView>(memo, hint);
  // A definition without a file name writes nothing: its tab reads nothing.
  if (!File.FileName.empty()) LogTabs[index].Source = std::make_shared<TTabSource>(hint);
}

// ---- refreshing the log tabs -------------------------------------------------

void TfMainLog::tRefreshTimer() {
  RefreshLogTabs();
  ShowOutputCounters();
}

void TfMainLog::ShowOutputCounters() {
  const std::vector<uled::OutputStats> stats = uled::GetOutputStats();
  // The tab sheets after the ini text's, in the order of LogTabs.
  for (std::size_t i = 0; i < LogTabs.size(); ++i) {
    QString tip;
    for (const uled::OutputStats& s : stats)
      if (s.Name == LogTabs[i].Output) tip = QString::fromStdString(OutputCountersText(s));
    pc->setTabToolTip(static_cast<int>(i) + 1, tip);
  }
}

void TfMainLog::RefreshLogTabs() {
  // The files are read on the reader's thread; their new lines come back to
  // TabTextsRead.
  std::vector<std::shared_ptr<TTabSource>> sources;
  for (const TLogTab& tab : LogTabs)
    if (tab.Source) sources.push_back(tab.Source);
  TabReader->Request(++ReadAsked, std::move(sources));
}

void TfMainLog::TabTextsRead(unsigned Read, std::vector<TTabText> Texts) {
  ReadDone = Read;
  for (TTabText& text : Texts) {
    // Text of a tab that has gone since is dropped.
    for (TLogTab& tab : LogTabs) {
      if (tab.Source != text.Source) continue;
      // A fresh start makes what waits to be shown needless.
      if (text.First || text.OlderSkipped) tab.Pending.clear();
      tab.Pending.push_back(std::move(text));
      break;
    }
  }
  ShowPendingText();
}

void TfMainLog::ShowPendingText() {
  // Shows read text a piece at a time, for a slice of time; what is left
  // waits for the next turn of the event loop.
  QElapsedTimer slice;
  slice.start();
  for (TLogTab& tab : LogTabs) {
    while (!tab.Pending.empty()) {
      if (slice.elapsed() >= kShowSliceMs) {
        tShowText->start();
        return;
      }
      TTabText& text = tab.Pending.front();
      if (text.First || text.OlderSkipped) {
        tab.View->Restart(text.OlderSkipped);
        text.First = text.OlderSkipped = false;
      }
      if (text.MissedLines) {
        tab.View->AddNote(QStringLiteral(
            "... lines were cut from the file before they could be shown (how many is not known)"));
        text.MissedLines = false;
      }
      if (!text.Pieces.empty()) {
        tab.View->Add(text.Pieces.front());
        text.Pieces.erase(text.Pieces.begin());
      }
      if (text.Pieces.empty()) tab.Pending.erase(tab.Pending.begin());
    }
  }
}

bool TfMainLog::RefreshIdle() const {
  if (ReadDone != ReadAsked) return false;
  for (const TLogTab& tab : LogTabs)
    if (!tab.Pending.empty()) return false;
  return true;
}

// ---- the generators ----------------------------------------------------------

void TfMainLog::aStartStop1Execute() { StartStop(1); }

void TfMainLog::aStartStop2Execute() { StartStop(2); }

TfMainLog::TGenerator TfMainLog::Generator(int Number) {
  if (Number == 1) return {aStartStop1, lProcess1};
  return {aStartStop2, lProcess2};
}

void TfMainLog::StartStop(int Number) {
  const TGenerator g = Generator(Number);
  if (Controller->Running(Number)) {
    // A write under way may wait for a file held by another process: the
    // body ends in the background, and the window shows nothing more of it.
    Controller->Stop(Number);
    g.Action->setText("Start");
    g.Label->hide();
  } else {
    try {
      Controller->Start(Number);
    } catch (const std::exception& e) {
      // The generator stays stopped and nothing else changes.
      ReportError(QString::fromStdString(e.what()));
      return;
    }
    g.Action->setText("Stop");
    g.Label->setText("Processing ...");
    g.Label->setToolTip(QString());
    g.Label->setPalette(QPalette());
    g.Label->show();
  }
  UpdateWindowState(true);
  // One more read, so the tabs show every event up to the stop.
  if (!Controller->Running(Number)) RefreshLogTabs();
}

void TfMainLog::GeneratorFailed(int Number, const std::string& Message) {
  const TGenerator g = Generator(Number);
  g.Action->setText("Start");
  // The whole text in the tooltip; the label keeps both ends of it, where
  // the file's name and the reason are.
  const QString text = QString::fromStdString(Message);
  g.Label->setToolTip(text);
  g.Label->setText(g.Label->fontMetrics().elidedText(text, Qt::ElideMiddle, g.Label->width()));
  QPalette colours = g.Label->palette();
  colours.setColor(QPalette::WindowText, Qt::red);
  g.Label->setPalette(colours);
  g.Label->show();
  UpdateWindowState(false);
  RefreshLogTabs();
}

void TfMainLog::UpdateWindowState(bool SelectFirstLogTab) {
  aProcessIni->setEnabled(!Controller->AnyRunning());
  const bool locked = !aProcessIni->isEnabled();
  mIniFile->setReadOnly(locked);
  // A locked text looks it: greyed, and it says why.
  QPalette colours = IniColours;
  if (locked) colours.setColor(QPalette::Base, palette().color(QPalette::Window));
  mIniFile->setPalette(colours);
  mIniFile->setToolTip(locked ? QString::fromLatin1(LockedIniHint) : QString());
  if (!locked) {
    tRefresh->stop();
  } else if (!tRefresh->isActive()) {
    tRefresh->start();
  }
  if (SelectFirstLogTab && tRefresh->isActive() && pc->count() > 1) pc->setCurrentIndex(1);
}

// ---- help and errors -----------------------------------------------------------

void TfMainLog::sbHelpClick() {
  const std::string name = Controller->ExeDir() + '/' + HelpFileName;
  try {
    const THelpTopic topic = LoadHelpTopic(name, HelpContext);
    if (!HelpWindow) {
      HelpWindow = new THelpWindow(this);
      HelpWindow->setAttribute(Qt::WA_DeleteOnClose);
    }
    HelpWindow->ShowTopic(topic);
  } catch (const std::exception& e) {
    ReportError(QString::fromStdString(e.what()));
  }
}

void TfMainLog::ReportError(const QString& Message) {
  // Window-modal, but open() returns at once: the report never blocks the
  // code that raised it.
  auto* box = new QMessageBox(QMessageBox::Critical, "LedDemo", Message, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// ---- destruction ---------------------------------------------------------------

TfMainLog::~TfMainLog() {
  Controller->StopGenerators();
  // No read comes back once the reader has gone.
  TabReader.reset();
  LogTabs.clear();
  Controller.reset();  // and with it the temporary file
}

// ---- the program ---------------------------------------------------------------

int RunLedDemo(QApplication& Application) {
  std::unique_ptr<TfMainLog> fMainLog;
  try {
    fMainLog = std::make_unique<TfMainLog>();
  } catch (const std::exception& e) {
    ReportStartupError(e.what());
    return 1;
  }
  fMainLog->show();
  const int result = Application.exec();
  // The window goes first, stopping its generators; the logging library
  // shuts down only after main has returned.
  fMainLog.reset();
  return result;
}

void ReportStartupError(const std::string& Message) {
  std::fprintf(stderr, "%s\n", Message.c_str());
  std::fflush(stderr);
  const QString platform = QGuiApplication::platformName();
  if (qApp != nullptr && platform != "offscreen" && platform != "minimal")
    QMessageBox::critical(nullptr, "LedDemo", QString::fromStdString(Message));
}

}  // namespace leddemo
