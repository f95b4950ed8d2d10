// TMainLogController: what the demo's main window does besides showing it,
// without a widget. It keeps the temporary file through which the ini text
// reaches the library, applies the text and lists the log files it
// configures, and runs the two event generators: starting and stopping them,
// telling the owner of an error that ended one, and holding back an apply
// while a stopped generator is still in a write.
//
// Every call is made on the owner's thread. What the generators' threads
// report comes back through the owner's Post function, on that thread again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <uled/config_check.h>
#include <uled/output_stats.h>

namespace leddemo {

class TLogThread;

// The ini text the window starts with, a line each; the global Path gets the
// executable's directory when the window is created (WithGlobalPath).
const std::vector<std::string>& InitialIniLines();

// One output's counters as a log tab's tooltip shows them: "files: 12 written,
// 0 queued, 0 dropped, 0 lost", and the latest error on a line of its own.
std::string OutputCountersText(const uled::OutputStats& Stats);

// A log file of the applied configuration, as its tab shows it.
struct TLogFile {
  std::string Path;      // the definition's directory
  std::string FileName;  // empty: the definition writes no file
  std::string Output;    // "files", or the definition's collector
  // The directory and the file name joined: the tab's caption of the file.
  std::string FullName() const;
};

// What an apply of the ini text found and configured.
struct TIniApplied {
  // The configuration check's findings, in the text's order.
  std::vector<uled::ConfigFinding> Findings;
  // The global definition's file, then each definition's, in their order.
  std::vector<TLogFile> Files;
};

class TMainLogController {
 public:
  // Runs `Task` on the owner's thread, later.
  using TPost = std::function<void(std::function<void()> Task)>;

  // Reserves the temporary file in a private directory (mode 0700) under
  // TMPDIR, else /tmp, else `ExeDir` when neither is a directory. Raises
  // EDemoError ("Can't create temp file!") when it cannot be had.
  TMainLogController(std::string ExeDir, TPost Post);
  // Stops the generators (StopGenerators) and removes the temporary file and
  // its directory.
  ~TMainLogController();
  TMainLogController(const TMainLogController&) = delete;
  TMainLogController& operator=(const TMainLogController&) = delete;

  // Told, on the owner's thread, that an error ended generator `Number`'s
  // current run; the generator is stopped by then.
  std::function<void(int Number, const std::string& Message)> OnGeneratorFailed;
  // Told, on the owner's thread, that an apply held back by MayApplyNow may
  // run now: the stopped generators' writes have ended and none runs.
  std::function<void()> OnApplyDue;

  const std::string& ExeDir() const { return FExeDir; }
  const std::string& TempFileName() const { return FTempFileName; }

  // `Lines` with the executable's directory as the global Path, every other
  // line as it was (worked on in the temporary file, which is gone again
  // afterwards).
  std::vector<std::string> WithGlobalPath(const std::vector<std::string>& Lines);

  // Whether an apply may run now. A stopped generator still in a write holds
  // the library's lock, which the load would wait for: the apply is then
  // held back (false), and OnApplyDue tells when that write has ended,
  // unless a generator has been started meanwhile.
  bool MayApplyNow();
  // Saves `Lines` to the temporary file, checks them and loads them into the
  // library (a text that cannot be loaded leaves the definitions in use),
  // and removes the file again. Raises EDemoError when the file cannot be
  // written (a link in its place is not followed).
  TIniApplied ApplyIni(const std::vector<std::string>& Lines);

  // Generator `Number` (1 or 2): its thread while it runs, else null.
  TLogThread* Generator(int Number) const;
  bool Running(int Number) const { return Generator(Number) != nullptr; }
  bool AnyRunning() const { return Running(1) || Running(2); }
  // Starts generator `Number` for a new run, sending under "Thread1" or
  // "Thread2". Raises std::system_error when its thread cannot be made; it
  // then stays stopped.
  void Start(int Number);
  // Stops generator `Number` without waiting for a write under way (one that
  // waits for a file another process holds, say): its body ends in the
  // background, and nothing more of it is reported.
  void Stop(int Number);
  // Stops generator 2, then generator 1, waiting for each, and for those
  // still ending after their Stop.
  void StopGenerators();

 private:
  friend struct TfMainLogTestAccess;

  struct TGenerator {
    std::unique_ptr<TLogThread> Thread;
    unsigned Run = 0;  // the number of the current run
  };
  TGenerator& Slot(int Number);
  // Lets go of the stopped generators whose bodies have ended.
  void ReleaseStopped();
  void GeneratorFinished();
  void GeneratorFailed(int Number, unsigned Run, const std::string& Message);
  std::string MakeTempFileName();
  void RemoveTempDir() noexcept;

  std::string FExeDir;
  TPost FPost;
  std::string FTempDir;  // private directory that holds FTempFileName
  std::string FTempFileName;
  TGenerator FGenerators[2];
  // Generators told to stop whose body may still be in a write. Stop does
  // not wait for them; each is released when its body has ended, and only
  // the destructor waits.
  std::vector<std::unique_ptr<TLogThread>> FStopping;
  // An apply was held back while a stopped generator was still in a write.
  bool FApplyPending = false;
};

}  // namespace leddemo
