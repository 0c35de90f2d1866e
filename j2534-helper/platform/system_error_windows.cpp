/*
 * Takes the message text from the Error that windowsError builds for the code.
 */
#include "platform/system_error.h"
#include "platform/windows_text.h"

std::string systemErrorText(long code) { return windowsError(code).text(); }
