/*
 * Takes the arguments from the wide command line, split by CommandLineToArgvW and converted to
 * UTF-8. argv is used only when that split fails.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/command_line_args.h"
#include "platform/windows_text.h"

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    for (int i = 0; i < count; ++i) args.push_back(toUtf8(wide[i]));
    // LocalFree releases the array that CommandLineToArgvW allocated.
    LocalFree(wide);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}
