// A translation unit built with ULED_MAX_LEVEL 4: its ULED_NOTICE, ULED_INFO
// and ULED_DEBUG statements are compiled out; ULED_LOG keeps its run-time
// level but drops what lies above the cap.
#define ULED_MAX_LEVEL 4
#include <uled/uLed.h>

#include "format_max_level.h"

namespace format_max_level {

void LogEveryLevel(const char* source, int& evaluations) {
  ULED_EMERG(source, "emerg {}", ++evaluations);
  ULED_ALERT(source, "alert {}", ++evaluations);
  ULED_CRIT(source, "crit {}", ++evaluations);
  ULED_ERR(source, "err {}", ++evaluations);
  ULED_WARN(source, "warn {}", ++evaluations);
  ULED_NOTICE(source, "notice {}", ++evaluations);
  ULED_INFO(source, "info {}", ++evaluations);
  ULED_DEBUG(source, "debug {}", ++evaluations);
}

void LogAt(int level, const char* source, int& evaluations) {
  ULED_LOG(level, source, "level {} {}", level, ++evaluations);
}

}  // namespace format_max_level
