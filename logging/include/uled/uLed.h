// uLed: a logging library. Any thread hands an event (level 0..7, source
// object, message) to WriteLog or uled::Log; every log definition of LogDefs
// filters it and appends the rendered line to its own file.
//
//   #include <uled/uLed.h>
//   uled::LoadLogConfig("logdef.ini");          // optional: the library loads
//                                               // logdef.ini beside the executable
//   ULED_INFO("Parser", "opened {}", name);     // formatted only when some
//                                               // definition takes the event
//   uled::WriteLog(6, "Parser", "file opened");
#pragma once

#include "deferred.h"
#include "config_check.h"
#include "error_handler.h"
#include "errors.h"
#include "fields.h"
#include "format_item.h"
#include "ledger.h"
#include "log.h"
#include "log_config.h"
#include "log_def.h"
#include "log_def_list.h"
#include "log_follower.h"
#include "name_list.h"
#include "output_stats.h"
#include "version.h"

namespace uled {

// Level numbers; LevelNames gives their names.
enum : TLogLevel {
  LL_EMERG = 0,
  LL_ALERT = 1,
  LL_CRIT = 2,
  LL_ERR = 3,
  LL_WARN = 4,
  LL_NOTICE = 5,
  LL_INFO = 6,
  LL_DEBUG = 7,
};

}  // namespace uled
