/*
 * Returns the strerror text for the code, taken as an errno value.
 */
#include <cstring>

#include "platform/system_error.h"

std::string systemErrorText(long code) { return std::strerror(static_cast<int>(code)); }
