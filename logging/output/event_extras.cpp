#include "output/event_extras.h"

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
// nothing. Freed with the thread.
thread_local std::unique_ptr<Context> t_context;

}  // namespace

uled::detail::FieldList ContextFields() noexcept {
  const Context* c = t_context.get();
  if (c == nullptr || c->fields.empty()) return {};
  return {c->fields.data(), c->fields.size()};
}

void PushContextField(std::string_view name, const FieldValue& value) {
  if (!t_context) t_context = std::make_unique<Context>();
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
  Context* c = t_context.get();
  if (c == nullptr || c->fields.empty()) return;
  c->fields.pop_back();
  c->owned.pop_back();
  c->extras.context = {c->fields.data(), c->fields.size()};
  if (c->fields.empty()) detail::t_extras.context = nullptr;
}

}  // namespace output
}  // namespace uled
