// Logging from a translation unit compiled with ULED_MAX_LEVEL 4.
#pragma once

namespace format_max_level {

// One statement per level macro, each counting the evaluations of its
// argument.
void LogEveryLevel(const char* source, int& evaluations);
// ULED_LOG with a level known only at run time.
void LogAt(int level, const char* source, int& evaluations);

}  // namespace format_max_level
