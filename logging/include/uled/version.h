// The version of uLed this header belongs to. The build reads it from here.
#pragma once

#define ULED_VERSION_MAJOR 0
#define ULED_VERSION_MINOR 2
#define ULED_VERSION_PATCH 0
#define ULED_VERSION_STRING "0.2.0"

// The version as one number, for comparisons: 0.2.0 is 200.
#define ULED_VERSION_NUMBER (ULED_VERSION_MAJOR * 10000 + ULED_VERSION_MINOR * 100 + ULED_VERSION_PATCH)
