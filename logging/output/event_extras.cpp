#include "output/event_extras.h"

#include "platform/thread_object.h"

#include <memory>
#include <string>
#include <vector>

namespace uled {
namespace output {

namespace {

// A thread's scoped fields. The names and texts are owned, each in a piece
// of its own, so that the fields' views stay valid as scopes come and go.
struct Context {
  struct Owned {
    std::string name;
    std::string text;
  };
  std::vector<std::unique_ptr<Owned>> owned;
  std::vector<Field> fields;
  uled::detail::EventExtras extras;  // the fields, as events without their own extras see them
};

// Made on the thread's first scope; a thread that never opens one pays
// nothing. Owned by a ThreadObject, which frees it with the thread: a
// thread_local with a destructor corrupts the heap of Windows builds when
// threads end (see platform/thread_object.h), so the pointer here is a
// plain one.
thread_local Context* t_context = nullptr;

struct ContextOwner {
  std::unique_ptr<Context> context;
  ~ContextOwner() {
#ifndef _WIN32
    t_context = nullptr;  // a line logged later in the thread's end finds no fields
#endif
  }
};

}  // namespace

uled::detail::FieldList ContextFields() noexcept {
  const Context* c = t_context;
  if (c == nullptr || c->fields.empty()) return {};
  return {c->fields.data(), c->fields.size()};
}

void PushContextField(std::string_view name, const FieldValue& value) {
  if (t_context == nullptr) {
    ContextOwner* owner = LiveThreadObject<ContextOwner>();
    if (owner == nullptr) return;  // the thread's end: a scope opened now adds nothing
    owner->context = std::make_unique<Context>();
    t_context = owner->context.get();
  }
  Context& c = *t_context;
  auto owned = std::make_unique<Context::Owned>();
  owned->name.assign(name.data(), name.size());
  Field field{owned->name, value};
  if (value.kind() == FieldValue::Kind::kText) {
    owned->text.assign(value.text().data(), value.text().size());
    field.value = FieldValue(std::string_view(owned->text));
  }
  c.owned.push_back(std::move(owned));
  c.fields.push_back(field);
  c.extras.context = {c.fields.data(), c.fields.size()};
  detail::t_extras.context = &c.extras;
}

void PopContextField() noexcept {
  Context* c = t_context;
  if (c == nullptr || c->fields.empty()) return;
  c->fields.pop_back();
  c->owned.pop_back();
  c->extras.context = {c->fields.data(), c->fields.size()};
  if (c->fields.empty()) detail::t_extras.context = nullptr;
}

}  // namespace output
}  // namespace uled
