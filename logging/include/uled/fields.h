// Structured events: named fields and the place in the code, carried with
// an event to every output (a pattern's %K and %F, JSON lines, a
// collector's structured data, the journal's fields).
//
//   ULED_INFO("Orders", "order {order_id} paid, {amount} EUR",
//             fmt::arg("order_id", id), fmt::arg("amount", eur));
//   // message "order 4711 paid, 12.5 EUR", fields order_id=4711 amount=12.5
//
//   uled::FieldScope request("request_id", rid);   // every event of this
//   ULED_INFO("Orders", "paid");                    // thread carries it
//                                                   // until the scope ends
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace uled {

// Where an event was logged: the file, line and function of the call, as
// the compiler names them (static text, never freed). Empty when unknown.
struct SourceLocation {
  const char* file = nullptr;
  unsigned line = 0;
  const char* function = nullptr;
};

// The value of a field, with its type kept: a number stays a number in
// JSON, a boolean a boolean. Text is a view: valid while the event is
// logged (the library copies what it keeps).
class FieldValue {
 public:
  enum class Kind : std::uint8_t { kText, kSigned, kUnsigned, kReal, kBool };

  constexpr FieldValue() = default;
  FieldValue(std::string_view text) : text_(text) {}
  FieldValue(const std::string& text) : text_(text) {}
  FieldValue(const char* text) : text_(text != nullptr ? std::string_view(text) : std::string_view()) {}
  FieldValue(bool b) : kind_(Kind::kBool) { number_.b = b; }
  FieldValue(double d) : kind_(Kind::kReal) { number_.d = d; }
  FieldValue(float f) : FieldValue(static_cast<double>(f)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  FieldValue(T i) : kind_(Kind::kSigned) {
    number_.i = static_cast<std::int64_t>(i);
  }
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  FieldValue(T u) : kind_(Kind::kUnsigned) {
    number_.u = static_cast<std::uint64_t>(u);
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t as_signed() const { return number_.i; }
  std::uint64_t as_unsigned() const { return number_.u; }
  double as_real() const { return number_.d; }
  bool as_bool() const { return number_.b; }

 private:
  Kind kind_ = Kind::kText;
  union Number {
    std::int64_t i;
    std::uint64_t u;
    double d;
    bool b;
  } number_{};
  std::string_view text_;
};

// A named field of an event.
struct Field {
  std::string_view name;
  FieldValue value;
};

// Fields that every event of the calling thread carries while the scope
// lives (a request id, a job name), after the event's own fields. Scopes
// nest; each removes its field when it ends, and must end on the thread
// that made it, in the reverse order of making (as automatic objects do).
// The name and a text value are copied. Cost: nothing for events while no
// scope is open on the thread; with scopes open, each event that some
// definition takes walks the thread's fields once.
class FieldScope {
 public:
  FieldScope(std::string_view name, FieldValue value);
  ~FieldScope();
  FieldScope(const FieldScope&) = delete;
  FieldScope& operator=(const FieldScope&) = delete;
};

namespace detail {

// A run of fields.
struct FieldList {
  const Field* data = nullptr;
  std::size_t size = 0;
};

// What an event carries besides its level, source and message: the place
// in the code and its fields (its own, then the thread's scopes').
struct EventExtras {
  const SourceLocation* where = nullptr;
  FieldList fields;
  FieldList context;
  bool empty() const { return where == nullptr && fields.size == 0 && context.size == 0; }
};

}  // namespace detail
}  // namespace uled
