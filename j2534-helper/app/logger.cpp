/*
 * Stamps each line with the local time, using the thread-safe localtime variant of each platform,
 * and writes it under a function-local mutex so lines from concurrent callers never interleave.
 */
#include "app/logger.h"

#include <cstdio>
#include <ctime>
#include <mutex>

void logLine(const std::string& text) {
  static std::mutex logMu;
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::lock_guard<std::mutex> lock(logMu);
  std::fprintf(stderr, "%s%s\n", stamp, text.c_str());
  std::fflush(stderr);
}
