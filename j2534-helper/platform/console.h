#pragma once

// Prepares standard output and standard error for the console lines: bytes
// are written as they are (no CR added before LF) and the console shows UTF-8.
void setUpConsole();
