#pragma once
#include <string>

// The system's message text for an error number of the platform's own
// socket and system calls (Winsock and Win32 codes on Windows, errno values
// elsewhere).
std::string systemErrorText(long code);
