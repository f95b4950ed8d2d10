// What the event being delivered on this thread carries besides its level,
// source and message: the place in the code and its fields (see
// <uled/fields.h>). uled::Log hands them in just before the event; the
// definition list makes them the event's for the whole of its delivery, so
// that an event logged meanwhile (by an OnLog handler, say) has its own.
#pragma once

#include <cstddef>

#include <uled/fields.h>

namespace uled {
namespace output {

namespace detail {
// The calling thread's extras: those handed in for its next event, those of
// the event it delivers, and its scoped fields'. One object, defined
// inline with a constant initializer, so that each event reaches all three
// through one thread-local address.
struct ThreadExtras {
  const uled::detail::EventExtras* pending = nullptr;
  const uled::detail::EventExtras* event = nullptr;
  const uled::detail::EventExtras* context = nullptr;
};
inline thread_local ThreadExtras t_extras;
}  // namespace detail

// The extras of the event being delivered on this thread, or null when it
// carries none.
inline const uled::detail::EventExtras* CurrentExtras() noexcept { return detail::t_extras.event; }

// Hands `extras` to the next event that the calling thread delivers (the
// one uled::Log is about to hand to WriteLog). Null takes them back.
inline void SetPendingExtras(const uled::detail::EventExtras* extras) noexcept { detail::t_extras.pending = extras; }

// Around the delivery of one event: makes the pending extras, or else the
// thread's scoped fields, the event's; the event before (an outer one)
// gets its own back at the end.
class EventExtrasScope {
 public:
  EventExtrasScope() noexcept : state_(detail::t_extras), outer_(state_.event) {
    const uled::detail::EventExtras* own = state_.pending;
    if (own != nullptr)
      state_.pending = nullptr;
    else
      own = state_.context;
    state_.event = own;
  }
  ~EventExtrasScope() { state_.event = outer_; }
  EventExtrasScope(const EventExtrasScope&) = delete;
  EventExtrasScope& operator=(const EventExtrasScope&) = delete;

 private:
  detail::ThreadExtras& state_;
  const uled::detail::EventExtras* outer_;
};

// The thread's scoped fields (FieldScope), oldest first.
uled::detail::FieldList ContextFields() noexcept;
void PushContextField(std::string_view name, const FieldValue& value);
void PopContextField() noexcept;

}  // namespace output
}  // namespace uled
