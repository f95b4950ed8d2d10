#include "main_log_controller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <uled/log_config.h>
#include <uled/log_def_list.h>

#include "ini_writer.h"
#include "uLogThread.h"

namespace leddemo {

namespace {

// The temporary file within the controller's private directory.
constexpr const char* kTempFileLeaf = "/ledemo.ini";

bool IsDirectory(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && Path.size() < PATH_MAX && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const std::vector<std::string>& InitialIniLines() {
  static const std::vector<std::string> lines = {
      "[Global]",
      "Path=v:\\work\\log",
      "FileName=Global.log",
      "Format=%t %l %s %c %u : %m",
      "Rotate=None",
      "",
      "[Log-Thread1]",
      "FileName=Thread1.log",
      "SObjects=Thread1",
      "",
      "[Log-Thread2]",
      "FileName=Thread2.log",
      "SObjects=Thread2",
      "",
      "[Log-Critical]",
      "FileName=critical.log",
      "Levels=ERR,CRIT",
      "",
      "[Log-Debug]",
      "FileName=debug.log",
      "Levels=DEBUG",
  };
  return lines;
}

std::string OutputCountersText(const uled::OutputStats& s) {
  std::string text = s.Name + ": " + std::to_string(s.WrittenLines) + " written, " +
                     std::to_string(s.QueuedLines) + " queued, " + std::to_string(s.DroppedLines) +
                     " dropped, " + std::to_string(s.LostLines) + " lost";
  if (s.WaitingCallers != 0) text += ", " + std::to_string(s.WaitingCallers) + " waiting for room";
  if (!s.LastError.empty()) text += "\nlast error: " + s.LastError;
  return text;
}

std::string TLogFile::FullName() const {
  std::string name = Path;
  if (name.empty() || name.back() != '/') name += '/';
  return name + FileName;
}

// ---- the temporary file ------------------------------------------------------

TMainLogController::TMainLogController(std::string ExeDir, TPost Post)
    : FExeDir(std::move(ExeDir)), FPost(std::move(Post)) {
  FTempFileName = MakeTempFileName();
}

TMainLogController::~TMainLogController() {
  StopGenerators();
  RemoveTempDir();
}

std::string TMainLogController::MakeTempFileName() {
  // The temporary-files directory; the executable's directory when there is
  // no usable one.
  const char* env = std::getenv("TMPDIR");
  std::string base = env != nullptr && *env != '\0' ? env : "/tmp";
  if (!IsDirectory(base)) base = FExeDir.empty() ? "/" : FExeDir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();

  // A directory of our own (mode 0700): nobody else can put a file or a link
  // where the temporary file goes.
  std::string pattern = base + "/ledemoXXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) throw EDemoError("Can't create temp file!");
  FTempDir = buffer.data();

  std::string name = FTempDir + kTempFileLeaf;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    RemoveTempDir();
    throw EDemoError("Can't create temp file!");
  }
  ::close(fd);
  return name;
}

void TMainLogController::RemoveTempDir() noexcept {
  if (FTempDir.empty()) return;
  ::unlink((FTempDir + kTempFileLeaf).c_str());
  ::rmdir(FTempDir.c_str());
  FTempDir.clear();
}

std::vector<std::string> TMainLogController::WithGlobalPath(const std::vector<std::string>& Lines) {
  SaveLinesToFile(Lines, FTempFileName);
  WriteIniFileString(FTempFileName, "Global", "Path", FExeDir);
  std::vector<std::string> lines = LoadLinesFromFile(FTempFileName);
  ::unlink(FTempFileName.c_str());
  return lines;
}

// ---- applying the ini text -------------------------------------------------

bool TMainLogController::MayApplyNow() {
  FApplyPending = !FStopping.empty();
  return !FApplyPending;
}

TIniApplied TMainLogController::ApplyIni(const std::vector<std::string>& Lines) {
  SaveLinesToFile(Lines, FTempFileName);
  TIniApplied applied;
  applied.Findings = uled::CheckLogConfig(FTempFileName);
  try {
    uled::LoadLogConfig(FTempFileName);
  } catch (...) {
    // A configuration that cannot be loaded leaves the definitions in use.
  }
  // The output whose counters a tab shows: its collector, or the files.
  auto output = [](const uled::TLogDef& def) {
    return def.Syslog().empty() ? std::string("files") : def.Syslog();
  };
  if (uled::TLogDefList* defs = uled::LogDefs) {
    std::lock_guard<const uled::TLogDefList> guard(*defs);
    const uled::TLogDef& global = *defs->GlobalDef();
    applied.Files.push_back({global.Path(), global.FileName(), output(global)});
    for (int i = 0; i < defs->Count(); ++i)
      applied.Files.push_back({defs->Items(i)->Path(), defs->Items(i)->FileName(), output(*defs->Items(i))});
  }
  ::unlink(FTempFileName.c_str());
  return applied;
}

// ---- the generators ----------------------------------------------------------

TMainLogController::TGenerator& TMainLogController::Slot(int Number) {
  return FGenerators[Number == 1 ? 0 : 1];
}

TLogThread* TMainLogController::Generator(int Number) const {
  return FGenerators[Number == 1 ? 0 : 1].Thread.get();
}

void TMainLogController::Start(int Number) {
  TGenerator& g = Slot(Number);
  FApplyPending = false;  // never under a running generator
  auto thread = std::make_unique<TLogThread>();
  thread->SObject = Number == 1 ? "Thread1" : "Thread2";
  // An error that ends the body comes to the owner's thread as a posted
  // call; one that arrives after this run has gone is ignored.
  const unsigned run = ++g.Run;
  thread->OnError = [this, Number, run](const std::string& Message) {
    FPost([this, Number, run, Message] { GeneratorFailed(Number, run, Message); });
  };
  thread->OnFinished = [this] { FPost([this] { GeneratorFinished(); }); };
  thread->Start();
  g.Thread = std::move(thread);
}

void TMainLogController::Stop(int Number) {
  TGenerator& g = Slot(Number);
  if (!g.Thread) return;
  // Terminate cuts a pause short, but a write under way may wait for a file
  // held by another process: the body ends in the background.
  if (g.Thread->Terminate())
    FStopping.push_back(std::move(g.Thread));
  else
    g.Thread.reset();  // nothing more to send: the body ends at once
  ReleaseStopped();
}

void TMainLogController::StopGenerators() {
  for (int number : {2, 1}) {
    TGenerator& g = Slot(number);
    if (!g.Thread) continue;
    g.Thread->Terminate();
    g.Thread.reset();
  }
  FStopping.clear();
}

void TMainLogController::ReleaseStopped() {
  // Only bodies that have ended: their release does not wait.
  FStopping.erase(std::remove_if(FStopping.begin(), FStopping.end(),
                                 [](const std::unique_ptr<TLogThread>& t) { return t->Finished(); }),
                  FStopping.end());
}

void TMainLogController::GeneratorFinished() {
  ReleaseStopped();
  if (FApplyPending && FStopping.empty() && !AnyRunning() && OnApplyDue) OnApplyDue();
}

void TMainLogController::GeneratorFailed(int Number, unsigned Run, const std::string& Message) {
  TGenerator& g = Slot(Number);
  if (!g.Thread || g.Run != Run) return;
  g.Thread.reset();  // its body has ended
  if (OnGeneratorFailed) OnGeneratorFailed(Number, Message);
}

}  // namespace leddemo
