#pragma once
#include <string>

// Writes `text` as one line to standard error, prefixed with the local date
// and time ("2026/12/15 13:40:05 "). Safe to call from any thread.
void logLine(const std::string& text);
