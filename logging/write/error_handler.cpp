#include "write/error_handler.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "sync/mutex.h"

namespace uled {

namespace write {

namespace {

// What the default handler knows of one file: when it last printed a line
// for it, the lines lost since, and the reason of the latest loss.
struct FileReport {
  std::chrono::steady_clock::time_point printed;
  std::size_t lost = 0;
  std::string reason;
};

// Never destroyed: deferred writing's writer may report while the process's
// static objects go away.
struct HandlerControl {
  sync::Mutex mutex;
  TErrorHandler handler ULED_GUARDED_BY(mutex);
  sync::Mutex reports_mutex;
  std::map<std::string, FileReport> reports ULED_GUARDED_BY(reports_mutex);
};
HandlerControl& Control() {
  static HandlerControl* control = new HandlerControl;
  return *control;
}

constexpr std::chrono::seconds kReportInterval{1};

thread_local WriteErrorScope* t_scope = nullptr;
thread_local bool t_in_handler = false;

void PrintReport(const std::string& details, std::size_t lost) {
  std::fprintf(stderr, "uLed: %s (%zu line%s lost)\n", details.c_str(), lost, lost == 1 ? "" : "s");
  std::fflush(stderr);
}

void DefaultHandler(const ELogWriteError& error, std::size_t lines_lost) {
  HandlerControl& c = Control();
  std::size_t lost = 0;
  {
    sync::MutexLock lock(c.reports_mutex);
    const auto now = std::chrono::steady_clock::now();
    auto [it, first] = c.reports.try_emplace(error.FileName());
    FileReport& report = it->second;
    report.lost += lines_lost;
    if (!first && now - report.printed < kReportInterval) {
      // Told later, by the next line for the file or at the process's end.
      if (lines_lost != 0) report.reason = error.Reason();
      return;
    }
    report.printed = now;
    lost = report.lost;
    report.lost = 0;
  }
  PrintReport(error.Details(), lost);
}

}  // namespace

void ReportWriteError(const ELogWriteError& error, std::size_t lines_lost) noexcept {
  try {
    TErrorHandler handler;
    if (!t_in_handler) {
      HandlerControl& c = Control();
      sync::MutexLock lock(c.mutex);
      handler = c.handler;
    }
    if (!handler) {
      DefaultHandler(error, lines_lost);
      return;
    }
    // An event that the handler logs and that fails too goes to the
    // default handler, not round again.
    t_in_handler = true;
    struct Leave {
      ~Leave() { t_in_handler = false; }
    } leave;
    handler(error, lines_lost);
  } catch (...) {
  }
}

void ReportUnreportedLosses() noexcept {
  try {
    HandlerControl& c = Control();
    std::vector<std::pair<ELogWriteError, std::size_t>> due;
    {
      sync::MutexLock lock(c.reports_mutex);
      for (auto& [file, report] : c.reports) {
        if (report.lost == 0) continue;
        due.emplace_back(ELogWriteError(file, report.reason), report.lost);
        report.lost = 0;
      }
    }
    for (const auto& [error, lost] : due) PrintReport(error.Details(), lost);
  } catch (...) {
  }
}

bool InHandler() noexcept { return t_in_handler; }

HandlerLines::HandlerLines() noexcept : outer_(t_in_handler) { t_in_handler = true; }
HandlerLines::~HandlerLines() { t_in_handler = outer_; }

void ReportHandlerLinesLost(const ELogWriteError& error, std::size_t lines_lost) noexcept {
  try {
    DefaultHandler(error, lines_lost);
  } catch (...) {
  }
}

WriteErrorScope::WriteErrorScope() noexcept : outer_(t_scope) { t_scope = this; }

WriteErrorScope::~WriteErrorScope() {
  t_scope = outer_;
  for (const ELogWriteError& error : errors_) ReportWriteError(error, 1);
}

bool CollectWriteError(const ELogWriteError& error) {
  if (t_scope == nullptr) return false;
  t_scope->errors_.push_back(error);
  return true;
}

}  // namespace write

void SetErrorHandler(TErrorHandler Handler) {
  write::HandlerControl& c = write::Control();
  sync::MutexLock lock(c.mutex);
  c.handler = std::move(Handler);
}

}  // namespace uled
