// The format front of uLed: events with {fmt} format arguments, a cheap
// level check, and macros that cost next to nothing for an event that no
// definition takes.
//
//   uled::Log(uled::LL_INFO, "Parser", "read {} records from {}", n, file);
//   ULED_WARN("Parser", "line {}: {}", line, reason);   // arguments evaluated only
//                                                      // when some definition takes it
//   if (uled::Enabled(uled::LL_DEBUG, "Parser")) DumpState();
//
// Define ULED_MAX_LEVEL (0..7) before including this header to remove every
// ULED_ statement of a higher (more verbose) level from the program:
//
//   #define ULED_MAX_LEVEL 4   // ULED_NOTICE, ULED_INFO and ULED_DEBUG compile to nothing
//   #include <uled/uLed.h>
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <type_traits>
#include <utility>

#include "ledger.h"
#include "log_def_list.h"

#ifndef ULED_MAX_LEVEL
#define ULED_MAX_LEVEL 7
#endif

namespace uled {

namespace detail {

// Formats the message into a buffer of the calling thread, reused from event
// to event (no allocation for messages up to 500 bytes), and hands it to
// WriteLog.
void VLog(TLogLevel Level, std::string_view SObject, fmt::string_view Fmt, fmt::format_args Args);

// Log without the level check, for the macros, which have made it. The
// macros pass the format twice: first as {fmt}'s compile-time string, whose
// conversion to Fmt checks it against the arguments while the program is
// compiled (in C++17 too), then as written, which is not used.
template <class Written, class... Args>
void LogChecked(TLogLevel Level, std::string_view SObject, fmt::format_string<Args...> Fmt, const Written&,
                Args&&... args) {
  VLog(Level, SObject, Fmt, fmt::make_format_args(args...));
}

// Whether a macro's format is written in the program: a string literal or a
// constant array of characters (a std::string, a view or fmt::runtime are
// for uled::Log).
template <class T>
constexpr bool IsWrittenFormat() {
  using Text = std::remove_cv_t<std::remove_reference_t<T>>;
  return std::is_array_v<Text> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<Text>>, char>;
}

}  // namespace detail

// Formats the message from Fmt and args ({fmt}'s syntax) and hands it to
// WriteLog, when some definition takes the event (Enabled); otherwise it does
// nothing, formats nothing. The format is checked against the arguments at
// compile time in C++20, and in C++17 when it is written FMT_STRING("...");
// a format that only the run time can check (fmt::runtime, or a plain
// literal in C++17) and is wrong gives the event its format text followed by
// " [format error: WHAT]". Write errors go to the error handler
// (SetErrorHandler): Log raises nothing of its own.
template <class... Args>
void Log(TLogLevel Level, std::string_view SObject, fmt::format_string<Args...> Fmt, Args&&... args) {
  if (!Enabled(Level, SObject)) return;
  detail::VLog(Level, SObject, Fmt, fmt::make_format_args(args...));
}

}  // namespace uled

// The first of a macro's variable arguments: its format.
#define ULED_EXPAND_(x) x
#define ULED_FORMAT_(...) ULED_EXPAND_(ULED_FORMAT_I_(__VA_ARGS__, ~))
#define ULED_FORMAT_I_(format, ...) format

// The call of a macro, its format checked at compile time.
#define ULED_CALL_(level, source, ...)                                                            \
  static_assert(::uled::detail::IsWrittenFormat<decltype(ULED_FORMAT_(__VA_ARGS__))>(),           \
                "the format of a ULED_ macro must be a string literal; for a format made at run " \
                "time use uled::Log with fmt::runtime");                                          \
  ::uled::detail::LogChecked(level, source, FMT_STRING(ULED_FORMAT_(__VA_ARGS__)), __VA_ARGS__)

// ULED_LOG(level, source, fmt, args...): uled::Log, with level and source
// evaluated once each, and the arguments only when the event is enabled.
// The format must be a string literal; it is checked against the arguments
// at compile time.
#define ULED_LOG(level, source, ...)                                                     \
  do {                                                                                   \
    const ::uled::TLogLevel uled_level_ = static_cast<::uled::TLogLevel>(level);         \
    auto&& uled_source_ = (source);                                                      \
    if (uled_level_ <= (ULED_MAX_LEVEL) && ::uled::Enabled(uled_level_, uled_source_)) { \
      ULED_CALL_(uled_level_, uled_source_, __VA_ARGS__);                                \
    }                                                                                    \
  } while (false)

// A statement of a fixed level above ULED_MAX_LEVEL is still compiled (its
// format is checked against its arguments) but never run: no code, no call.
// (A call in a discarded branch of `if constexpr` would not be checked.)
#define ULED_LOG_AT_(level, source, ...)                                        \
  do {                                                                          \
    if constexpr ((level) <= (ULED_MAX_LEVEL)) {                                \
      ULED_LOG(level, source, __VA_ARGS__);                                     \
    } else if (false) {                                                         \
      ULED_CALL_(static_cast<::uled::TLogLevel>(level), (source), __VA_ARGS__); \
    }                                                                           \
  } while (false)

#define ULED_EMERG(source, ...) ULED_LOG_AT_(0, source, __VA_ARGS__)
#define ULED_ALERT(source, ...) ULED_LOG_AT_(1, source, __VA_ARGS__)
#define ULED_CRIT(source, ...) ULED_LOG_AT_(2, source, __VA_ARGS__)
#define ULED_ERR(source, ...) ULED_LOG_AT_(3, source, __VA_ARGS__)
#define ULED_WARN(source, ...) ULED_LOG_AT_(4, source, __VA_ARGS__)
#define ULED_NOTICE(source, ...) ULED_LOG_AT_(5, source, __VA_ARGS__)
#define ULED_INFO(source, ...) ULED_LOG_AT_(6, source, __VA_ARGS__)
#define ULED_DEBUG(source, ...) ULED_LOG_AT_(7, source, __VA_ARGS__)
