// The crash merge of deferred writing: at a fatal signal, once the writer
// stands still (output/crash_flush.h), the lines that every thread queued
// and the writer has not collected are appended to their files, merged by
// their times as the writer merges them, and captured events are rendered
// straight to their files.
#pragma once

#include <cstddef>
#include <string>

#include "output/file_output.h"
#include "output/output.h"
#include "platform/platform.h"

namespace uled {
namespace output {
namespace deferred_detail {

// The walk of crash::Arm: the round the writer had collected (when the
// crash took it over), then every registered queue.
void WriteQueuedAtCrash(bool first_pass, bool round_taken) noexcept;

// A line of a captured event rendered at a crash: appended to its file now.
void AppendRenderedAtCrash(const FileSettings& settings, const OutLine& line, const platform::LocalTime& time);

// The longest name of a file that captured events go to at a crash.
constexpr std::size_t kCrashNameMax = 4096;
// Buffers for a captured event's name and line at a crash, reserved when
// capture is switched on (SetDeferredCapture), so that rendering there
// allocates nothing for lines that fit.
extern std::string* g_crash_name_text;
extern std::string* g_crash_line_text;

}  // namespace deferred_detail
}  // namespace output
}  // namespace uled
