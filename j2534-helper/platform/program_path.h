#pragma once
#include <string>

#include "platform/error.h"

// The full path of the running program file (UTF-8), as the system reports it
// for the current process; an error with the system's text when it cannot.
Result<std::string> programPath();
