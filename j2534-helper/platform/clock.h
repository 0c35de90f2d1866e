#pragma once
// The monotonic clock the exchanges take their deadlines from. Tests replace
// it with a clock that a fake driver moves on.

#include <chrono>

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
};

// The system's monotonic clock.
inline Clock& systemClock() {
  struct Steady : Clock {
    time_point now() override { return std::chrono::steady_clock::now(); }
  };
  static Steady clock;
  return clock;
}
