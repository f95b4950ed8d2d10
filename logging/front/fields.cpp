/*
 * Ties a context field to a scope's lifetime; the nameless pop requires nesting.
 */
#include <uled/fields.h>

#include "output/event_extras.h"

namespace uled {

FieldScope::FieldScope(std::string_view name, FieldValue value) { output::PushContextField(name, value); }

FieldScope::~FieldScope() { output::PopContextField(); }

}  // namespace uled
