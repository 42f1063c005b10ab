// A progress bar for long batches, redrawn in place on a terminal: it appears once a batch has run for
// a second, and never on a pipe or a file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace vortell::tool {

// The bar's line: "[###   ] 120/1000  40 files/s  22 s left", the rate and the time left once a
// second has passed.
std::string ProgressLine(std::size_t done, std::size_t total, double seconds);

class Progress {
 public:
  // Draws on `out` only when it is a terminal and `enabled`.
  Progress(std::size_t total, bool enabled, std::FILE* out = stderr);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // One more item is done.
  void Step();
  // Takes the bar off the line, so that other output can be printed; the next Step draws it again.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::size_t total_, done_ = 0;
  bool enabled_, shown_ = false;
  std::FILE* out_;
  Clock::time_point start_, last_draw_;
};

}  // namespace vortell::tool
