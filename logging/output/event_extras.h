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
extern thread_local const uled::detail::EventExtras* t_pending_extras;
extern thread_local const uled::detail::EventExtras* t_event_extras;
extern thread_local const uled::detail::EventExtras* t_context_extras;
}  // namespace detail

// The extras of the event being delivered on this thread, or null when it
// carries none.
inline const uled::detail::EventExtras* CurrentExtras() noexcept { return detail::t_event_extras; }

// Hands `extras` to the next event that the calling thread delivers (the
// one uled::Log is about to hand to WriteLog). Null takes them back.
inline void SetPendingExtras(const uled::detail::EventExtras* extras) noexcept {
  detail::t_pending_extras = extras;
}

// Around the delivery of one event: makes the pending extras, or else the
// thread's scoped fields, the event's; the event before (an outer one)
// gets its own back at the end.
class EventExtrasScope {
 public:
  EventExtrasScope() noexcept : outer_(detail::t_event_extras) {
    const uled::detail::EventExtras* own = detail::t_pending_extras;
    if (own != nullptr) {
      detail::t_pending_extras = nullptr;
    } else {
      own = detail::t_context_extras;
    }
    detail::t_event_extras = own;
  }
  ~EventExtrasScope() { detail::t_event_extras = outer_; }
  EventExtrasScope(const EventExtrasScope&) = delete;
  EventExtrasScope& operator=(const EventExtrasScope&) = delete;

 private:
  const uled::detail::EventExtras* outer_;
};

// The thread's scoped fields (FieldScope), oldest first.
uled::detail::FieldList ContextFields() noexcept;
void PushContextField(std::string_view name, const FieldValue& value);
void PopContextField() noexcept;

}  // namespace output
}  // namespace uled
