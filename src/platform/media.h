// The COM and filter-graph names that the probe and the players call.
// On Windows they are the system's own (dshow.h); elsewhere our own declarations of the same shape.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <dshow.h>
#else
#include "platform/linux/com.h"
#include "platform/linux/dshow.h"
#endif
