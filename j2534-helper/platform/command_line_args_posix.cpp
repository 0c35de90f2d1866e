/*
 * Copies argv into the result unchanged, with a null entry becoming an empty string.
 */
#include "platform/command_line_args.h"

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}
