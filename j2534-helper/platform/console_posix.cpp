/*
 * Does nothing here, since POSIX streams never add CR before LF.
 */
#include "platform/console.h"

void setUpConsole() {}
