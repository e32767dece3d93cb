#include "platform/file.h"
// Placeholder: replaced by the POSIX implementation.
