#include "reentrant_lock.h"
