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

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "capture.h"
#include "fields.h"
#include "ledger.h"
#include "log_def_list.h"

#ifndef ULED_MAX_LEVEL
#define ULED_MAX_LEVEL 7
#endif

namespace uled {

namespace detail {

// What the ULED_ macros ask before they evaluate their arguments: 0 when no
// definition takes the event (uled::Enabled is false), kCaptureEvent when
// the event may be captured for the deferred writer, 1 otherwise.
constexpr int kCaptureEvent = 2;
int EnabledMode(TLogLevel Level, std::string_view SObject);

// Formats the message into a buffer of the calling thread, reused from event
// to event (no allocation for messages up to 500 bytes), and hands it to
// WriteLog.
void VLog(TLogLevel Level, std::string_view SObject, fmt::string_view Fmt, fmt::format_args Args);
// The same for an event that carries the place in the code (`where`, or
// null) and `count` fields of its own.
void VLogFields(TLogLevel Level, std::string_view SObject, const SourceLocation* where, fmt::string_view Fmt,
                fmt::format_args Args, const Field* fields, std::size_t count);

template <class T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

// The place of a macro's call (made with parentheses, so that a macro that
// passes the statement on to another keeps it one argument).
constexpr SourceLocation Here(const char* file, unsigned line, const char* function) {
  return SourceLocation{file, line, function};
}

// How many of the arguments are named (fmt::arg, or "name"_a in C++20).
template <class... Args>
constexpr std::size_t CountNamed() {
  return (std::size_t{0} + ... + (fmt::detail::is_named_arg<Plain<Args>>::value ? 1 : 0));
}
// Whether every named argument is named at compile time ("name"_a in
// C++20): {fmt} then checks the names against the format as it compiles.
template <class... Args>
constexpr bool NamesKnownAtCompileTime() {
  return fmt::detail::count_named_args<Plain<Args>...>() ==
         fmt::detail::count_statically_named_args<Plain<Args>...>();
}

// A named argument's value as a field's: numbers, booleans and text keep
// their type; anything else is the text {fmt} gives it, formatted into
// `scratch`.
template <class T>
FieldValue FieldValueOf(const T& value, fmt::memory_buffer& scratch) {
  using V = Plain<T>;
  if constexpr (std::is_same_v<V, bool> || std::is_floating_point_v<V>) {
    return FieldValue(value);
  } else if constexpr (std::is_integral_v<V> && !std::is_same_v<V, char>) {
    return FieldValue(value);
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    return FieldValue(std::string_view(value));
  } else {
    scratch.clear();
    fmt::format_to(fmt::appender(scratch), "{}", value);
    return FieldValue(std::string_view(scratch.data(), scratch.size()));
  }
}

// The named arguments among `args`, as fields, in the order written.
template <std::size_t N>
struct NamedFields {
  Field fields[N];
  fmt::memory_buffer scratch[N];
  std::size_t count = 0;

  template <class Arg>
  void Add(const Arg& arg) {
    if constexpr (fmt::detail::is_named_arg<Plain<Arg>>::value) {
      fields[count].name = arg.name;
      fields[count].value = FieldValueOf(arg.value, scratch[count]);
      ++count;
    }
  }
};

// The call of a macro: the format as {fmt}'s compile-time string `S`.
// Without named arguments (or with names known at compile time) the format
// is checked against the arguments while the program compiles; named with
// fmt::arg, the names are looked up when the message is formatted (a name
// that the format does not know gives the event its format text and
// " [format error: ...]").
// `mode` is what EnabledMode answered: with kCaptureEvent, an event whose
// arguments can all be copied is captured (see capture.h), not formatted
// here.
template <class S, class Written, class... Args>
void LogChecked(int mode, TLogLevel Level, std::string_view SObject, const SourceLocation* where, S, const Written&,
                Args&&... args) {
  if constexpr (Capturable<Args...>()) {
    if (mode == kCaptureEvent && TryCapture<S>(where, Level, SObject, args...)) return;
  }
  constexpr std::size_t kNamed = CountNamed<Args...>();
  if constexpr (kNamed == 0) {
    const fmt::format_string<Args...> checked = S{};
    VLogFields(Level, SObject, where, checked, fmt::make_format_args(args...), nullptr, 0);
  } else {
    NamedFields<kNamed> named;
    (named.Add(args), ...);
    if constexpr (NamesKnownAtCompileTime<Args...>()) {
      const fmt::format_string<Args...> checked = S{};
      VLogFields(Level, SObject, where, checked, fmt::make_format_args(args...), named.fields, named.count);
    } else {
      VLogFields(Level, SObject, where, fmt::string_view(S{}), fmt::make_format_args(args...), named.fields,
                 named.count);
    }
  }
}

// The format of a uled::Log call, with the place of the call: the
// compiler's own file, line and function at the caller (GCC and clang have
// them in C++17 as in C++20), taken as constants. The format is checked as
// fmt::format_string checks it.
template <class... Args>
class FormatAt {
 public:
  template <class S, std::enable_if_t<std::is_convertible_v<const S&, fmt::string_view>, int> = 0>
  FMT_CONSTEVAL FormatAt(const S& format, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                         const char* function = __builtin_FUNCTION())
      : format_(format), where_{file, line, function} {}
  FormatAt(fmt::basic_runtime<char> format, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
           const char* function = __builtin_FUNCTION())
      : format_(format), where_{file, line, function} {}

  fmt::string_view format() const { return format_; }
  const SourceLocation* where() const { return &where_; }

 private:
  fmt::format_string<Args...> format_;
  SourceLocation where_;
};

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
void Log(TLogLevel Level, std::string_view SObject, detail::FormatAt<fmt::type_identity_t<Args>...> Fmt,
         Args&&... args) {
  if (!Enabled(Level, SObject)) return;
  constexpr std::size_t kNamed = detail::CountNamed<Args...>();
  if constexpr (kNamed == 0) {
    detail::VLogFields(Level, SObject, Fmt.where(), Fmt.format(), fmt::make_format_args(args...), nullptr, 0);
  } else {
    detail::NamedFields<kNamed> named;
    (named.Add(args), ...);
    detail::VLogFields(Level, SObject, Fmt.where(), Fmt.format(), fmt::make_format_args(args...), named.fields,
                       named.count);
  }
}

}  // namespace uled

// The first of a macro's variable arguments: its format.
#define ULED_EXPAND_(x) x
#define ULED_FORMAT_(...) ULED_EXPAND_(ULED_FORMAT_I_(__VA_ARGS__, ~))
#define ULED_FORMAT_I_(format, ...) format

// The call of a macro, its format checked at compile time, with the place
// in the code (a constant: nothing is done for it when the event runs).
#define ULED_CALL_(mode, level, source, ...)                                                           \
  do {                                                                                              \
    static_assert(::uled::detail::IsWrittenFormat<decltype(ULED_FORMAT_(__VA_ARGS__))>(),           \
                  "the format of a ULED_ macro must be a string literal; for a format made at run " \
                  "time use uled::Log with fmt::runtime");                                          \
    static constexpr ::uled::SourceLocation uled_where_ = ::uled::detail::Here(__FILE__, __LINE__, __func__); \
    ::uled::detail::LogChecked(mode, level, source, &uled_where_, FMT_STRING(ULED_FORMAT_(__VA_ARGS__)), \
                               __VA_ARGS__);                                                        \
  } while (false)

// ULED_LOG(level, source, fmt, args...): uled::Log, with level and source
// evaluated once each, and the arguments only when the event is enabled.
// The format must be a string literal; it is checked against the arguments
// at compile time.
#define ULED_LOG(level, source, ...)                                                          \
  do {                                                                                        \
    const ::uled::TLogLevel uled_level_ = static_cast<::uled::TLogLevel>(level);              \
    auto&& uled_source_ = (source);                                                           \
    if (uled_level_ <= (ULED_MAX_LEVEL)) {                                                    \
      if (const int uled_mode_ = ::uled::detail::EnabledMode(uled_level_, uled_source_)) {    \
        ULED_CALL_(uled_mode_, uled_level_, uled_source_, __VA_ARGS__);                       \
      }                                                                                       \
    }                                                                                         \
  } while (false)

// A statement of a fixed level above ULED_MAX_LEVEL is still compiled (its
// format is checked against its arguments) but never run: no code, no call.
// (A call in a discarded branch of `if constexpr` would not be checked.)
#define ULED_LOG_AT_(level, source, ...)                                        \
  do {                                                                          \
    if constexpr ((level) <= (ULED_MAX_LEVEL)) {                                \
      ULED_LOG(level, source, __VA_ARGS__);                                     \
    } else if (false) {                                                         \
      ULED_CALL_(1, static_cast<::uled::TLogLevel>(level), (source), __VA_ARGS__); \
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
