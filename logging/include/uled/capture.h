// Captured events: with deferred writing and SetDeferredCapture(true), a
// ULED_ macro's event is not formatted by the thread that logs it. The
// thread stores the time, the call's constant data and the arguments in
// binary form in its queue; the writer thread formats the message, renders
// the line and writes it. The lines are the same as when formatted at once.
//
// What is copied, and what is formatted at once instead:
//   - numbers, bool, char, void pointers: copied as they are;
//   - text (std::string, std::string_view, const char*, char arrays): the
//     characters are copied;
//   - named arguments (fmt::arg) of those: name and value copied; the
//     fields reach the outputs typed, as when formatted at once;
//   - a type of the host's whose value may be copied byte for byte and
//     formatted later by another thread: copied once the host says so,
//       template <> struct uled::CaptureByCopy<Money> : std::true_type {};
//     (it must be trivially copyable and default-constructible, and its
//     fmt::formatter must read nothing but the value);
//   - anything else (pointers to other data, host types not declared):
//     the whole event is formatted by the calling thread, as without
//     capture.
//
// A unit compiled with ULED_COMPILED_CAPTURE defined has the formats of its
// call sites without named arguments compiled in: the writer formats those
// events without parsing the format, at some 30 ms of compile time and
// 0.7 KB of code per call site. Units may differ in this.
#pragma once

#include <fmt/format.h>
#ifdef ULED_COMPILED_CAPTURE
#include <fmt/compile.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "fields.h"
#include "log_def.h"

namespace uled {

// Declares a host type safe to copy byte for byte into a captured event
// (see above).
template <class T>
struct CaptureByCopy : std::false_type {};

namespace detail {

// Where a captured event goes once the writer has formatted it.
class CaptureSink {
 public:
  virtual void Deliver(std::string_view message, const Field* fields, std::size_t count) = 0;

 protected:
  ~CaptureSink() = default;
};

// The constant part of a call, made once per call site: its format and how
// its arguments are read back and formatted.
struct CaptureSite {
  fmt::string_view format;
  // Reads the arguments that `put` stored at `args` and formats the message.
  void (*render)(fmt::string_view format, const char* args, CaptureSink& sink);
};

// Stores the arguments at `at` (exactly the size asked).
using CapturePut = void (*)(char* at, const void* arguments);

// Queues a captured event in the calling thread's queue; false when it
// cannot be captured now (the caller then formats it as usual).
bool SubmitCaptured(const CaptureSite& site, const SourceLocation* where, TLogLevel level,
                    std::string_view sobject, std::size_t size, CapturePut put, const void* arguments) noexcept;

// ---- how each argument type is stored and read back

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

// A type that is copied as it is.
template <class T>
constexpr bool kByValue = std::is_arithmetic_v<T> || std::is_same_v<T, const void*> ||
                          std::is_same_v<T, void*> || std::is_same_v<T, std::nullptr_t> ||
                          (CaptureByCopy<T>::value && std::is_trivially_copyable_v<T> &&
                           std::is_default_constructible_v<T>);

// A type that is text.
template <class T>
constexpr bool kText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                       (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>);

template <class T, class = void>
struct Codec {
  static constexpr bool kCapturable = false;
};

template <class T>
struct Codec<T, std::enable_if_t<kByValue<T>>> {
  static constexpr bool kCapturable = true;
  using Decoded = T;
  static std::size_t Size(const T&) { return sizeof(T); }
  static char* Put(char* at, const T& value) {
    std::memcpy(at, &value, sizeof(T));
    return at + sizeof(T);
  }
  static T Get(const char*& at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    at += sizeof(T);
    return value;
  }
};

// Text: its length (32 bits) and its characters. A null C string cannot be
// (it is formatted at once, as an error).
template <class T>
struct Codec<T, std::enable_if_t<kText<T>>> {
  static constexpr bool kCapturable = true;
  static constexpr std::size_t kNotCapturable = ~std::size_t{0} / 2;
  using Decoded = std::string_view;
  static std::string_view View(const T& value) {
    if constexpr (std::is_pointer_v<T> || std::is_array_v<T>)
      return std::string_view(value);  // the C string, up to its NUL
    else
      return std::string_view(value.data(), value.size());
  }
  static std::size_t Size(const T& value) {
    if constexpr (std::is_pointer_v<T>)
      if (value == nullptr) return kNotCapturable;
    return sizeof(std::uint32_t) + View(value).size();
  }
  static char* Put(char* at, const T& value) {
    const std::string_view text = View(value);
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, text.data(), text.size());
    return at + sizeof length + text.size();
  }
  static std::string_view Get(const char*& at) {
    std::uint32_t length;
    std::memcpy(&length, at, sizeof length);
    const std::string_view text(at + sizeof length, length);
    at += sizeof length + length;
    return text;
  }
};

// A named argument read back: its name (copied, with its NUL) and value.
template <class D>
struct NamedDecoded {
  const char* name;
  D value;
};

template <class T>
struct Codec<fmt::detail::named_arg<char, T>, std::enable_if_t<Codec<Bare<T>>::kCapturable>> {
  using Value = Codec<Bare<T>>;
  static constexpr bool kCapturable = true;
  using Decoded = NamedDecoded<typename Value::Decoded>;
  static std::size_t Size(const fmt::detail::named_arg<char, T>& arg) {
    return std::strlen(arg.name) + 1 + Value::Size(arg.value);
  }
  static char* Put(char* at, const fmt::detail::named_arg<char, T>& arg) {
    const std::size_t n = std::strlen(arg.name) + 1;
    std::memcpy(at, arg.name, n);
    return Value::Put(at + n, arg.value);
  }
  static Decoded Get(const char*& at) {
    const char* name = at;
    at += std::strlen(name) + 1;
    return Decoded{name, Value::Get(at)};
  }
};

template <class... Args>
constexpr bool Capturable() {
  return (true && ... && Codec<Bare<Args>>::kCapturable);
}

// The arguments as {fmt} takes them again.
template <class D>
const D& AsFormatArg(const D& value) {
  return value;
}
template <class D>
fmt::detail::named_arg<char, D> AsFormatArg(const NamedDecoded<D>& named) {
  return {named.name, named.value};
}

// A read-back value as a field's value (text is a view of the queue's copy).
template <class D>
FieldValue CapturedFieldValue(const D& value, fmt::memory_buffer& scratch) {
  if constexpr (std::is_same_v<D, bool> || std::is_floating_point_v<D> ||
                (std::is_integral_v<D> && !std::is_same_v<D, char>) || std::is_same_v<D, std::string_view>) {
    return FieldValue(value);
  } else {
    scratch.clear();
    fmt::format_to(fmt::appender(scratch), "{}", value);
    return FieldValue(std::string_view(scratch.data(), scratch.size()));
  }
}

template <class D>
constexpr std::size_t IsNamed(const D*) {
  return 0;
}
template <class D>
constexpr std::size_t IsNamed(const NamedDecoded<D>*) {
  return 1;
}

// Formats `text` from `format` and the values; a format {fmt} refuses (a
// name that fmt::arg gave and the format lacks) gives the format's text and
// what is wrong, as when formatted at once.
void FormatCaptured(fmt::memory_buffer& text, fmt::string_view format, fmt::format_args args) noexcept;

// Reads back the arguments of Args (as Codec stores them), formats the
// message and hands it, with the named arguments as fields, to `sink`.
template <class... Args>
void RenderCaptured(fmt::string_view format, [[maybe_unused]] const char* at, CaptureSink& sink) {
  // Braced: the arguments are read in their order.
  const std::tuple<typename Codec<Args>::Decoded...> values{Codec<Args>::Get(at)...};
  fmt::memory_buffer text;
  std::apply(
      [&](const auto&... v) { FormatCaptured(text, format, fmt::make_format_args(AsFormatArg(v)...)); }, values);
  constexpr std::size_t kNamed = (std::size_t{0} + ... + IsNamed(static_cast<const typename Codec<Args>::Decoded*>(nullptr)));
  if constexpr (kNamed == 0) {
    sink.Deliver(std::string_view(text.data(), text.size()), nullptr, 0);
  } else {
    Field fields[kNamed];
    fmt::memory_buffer scratch[kNamed];
    std::size_t count = 0;
    auto add = [&](const auto& v) {
      if constexpr (IsNamed(static_cast<const Bare<decltype(v)>*>(nullptr)) != 0) {
        fields[count].name = v.name;
        fields[count].value = CapturedFieldValue(v.value, scratch[count]);
        ++count;
      }
    };
    std::apply([&](const auto&... v) { (add(v), ...); }, values);
    sink.Deliver(std::string_view(text.data(), text.size()), fields, count);
  }
}

#ifdef ULED_COMPILED_CAPTURE
// The format of the call site S, parsed when the host is compiled: the
// writer formats its events without reading the format again.
template <class S>
struct CompiledFormat : fmt::detail::compiled_string {
  using char_type = char;
  constexpr explicit operator fmt::string_view() const { return fmt::string_view(S{}); }
};

// RenderCaptured for a call site without named arguments, by its compiled
// format: the same text. A formatter that throws gives the text that
// formatting at once gives.
template <class S, class... Args>
void RenderCapturedCompiled(fmt::string_view format, [[maybe_unused]] const char* at, CaptureSink& sink) {
  const std::tuple<typename Codec<Args>::Decoded...> values{Codec<Args>::Get(at)...};
  fmt::memory_buffer text;
  try {
    std::apply([&](const auto&... v) { fmt::format_to(fmt::appender(text), CompiledFormat<S>{}, v...); }, values);
  } catch (...) {
    text.clear();
    std::apply(
        [&](const auto&... v) { FormatCaptured(text, format, fmt::make_format_args(AsFormatArg(v)...)); }, values);
  }
  sink.Deliver(std::string_view(text.data(), text.size()), nullptr, 0);
}
#endif

// How the writer formats the events of the call site S.
template <class S, class... Args>
constexpr auto CapturedRenderer() {
#ifdef ULED_COMPILED_CAPTURE
  constexpr std::size_t kNamed =
      (std::size_t{0} + ... + IsNamed(static_cast<const typename Codec<Args>::Decoded*>(nullptr)));
  if constexpr (kNamed == 0) return &RenderCapturedCompiled<S, Args...>;
#endif
  return &RenderCaptured<Args...>;
}

template <class... Args>
void PutCaptured(char* at, const void* arguments) {
  const auto& refs = *static_cast<const std::tuple<const Args&...>*>(arguments);
  std::apply([&](const Args&... a) { ((at = Codec<Bare<Args>>::Put(at, a)), ...); }, refs);
}

// The event of a call site whose arguments can all be captured: true when it
// was queued.
template <class S, class... Args>
bool TryCapture(const SourceLocation* where, TLogLevel level, std::string_view sobject, const Args&... args) {
  static constexpr CaptureSite site{fmt::string_view(S{}), CapturedRenderer<S, Bare<Args>...>()};
  const std::size_t size = (std::size_t{0} + ... + Codec<Bare<Args>>::Size(args));
  if (size > (std::size_t{1} << 20)) return false;  // a null C string, or more than a queue takes
  const std::tuple<const Args&...> refs(args...);
  return SubmitCaptured(site, where, level, sobject, size, &PutCaptured<Args...>, &refs);
}

}  // namespace detail
}  // namespace uled
