#include "output/progress.h"

#include <unistd.h>

#include <string>

namespace vortell::tool {

namespace {
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr std::size_t kWidth = 30;
}  // namespace

Progress::Progress(std::size_t total, bool enabled, std::FILE* out)
    : total_(total),
      enabled_(enabled && ::isatty(::fileno(out)) != 0),
      out_(out),
      start_(Clock::now()),
      last_draw_(start_ - kRedraw) {}

void Progress::Step() {
  ++done_;
  if (!enabled_) return;
  const auto now = Clock::now();
  // At most ten times a second, also after other output took the bar away; the last step always shows.
  if (now - start_ < kQuietStart || (now - last_draw_ < kRedraw && done_ < total_)) return;
  const std::size_t filled = total_ == 0 ? kWidth : done_ * kWidth / total_;
  std::fprintf(out_, "\r\033[K[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
               std::string(kWidth - filled, ' ').c_str(), done_, total_);
  std::fflush(out_);
  shown_ = true;
  last_draw_ = now;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace vortell::tool
