#pragma once
#include <string>
#include <vector>

// The program's arguments as UTF-8, the program name as started first. On
// Windows they are read from the process's wide command line (so names and
// paths outside the ANSI code page survive) and split by the system's own
// rules; when that fails, and elsewhere, they are argv as given.
std::vector<std::string> commandLineArgs(int argc, char** argv);
