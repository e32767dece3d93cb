#include "platform/thread.h"
// Placeholder: replaced by the POSIX implementation.
