/*
 * Shows a batch's progress on one terminal line that is rewritten in place. Step counts an item
 * and decides whether a redraw is due, ProgressLine turns the counts and the elapsed seconds into
 * text, and Clear wipes the line if a bar is on it. The counters have no lock, so calls on one
 * object must not overlap.
 */
#include "output/progress.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace vortell::tool {

namespace {
constexpr auto kQuietStart = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr std::size_t kWidth = 30;
}  // namespace

std::string ProgressLine(std::size_t done, std::size_t total, double seconds) {
  // A zero total counts as full, which also avoids dividing by zero. Capping done at total keeps
  // kWidth - filled from wrapping; 40 of 120 gives 40 * 30 / 120 = 10 marks.
  const std::size_t filled = total == 0 ? kWidth : std::min(done, total) * kWidth / total;
  std::string line = "[";
  line.append(filled, '#').append(kWidth - filled, ' ');
  line += "] " + std::to_string(done) + "/" + std::to_string(total);
  // With nothing done the rate would be 0, and the time left a division by it.
  if (seconds < 1 || done == 0) return line;
  const double rate = static_cast<double>(done) / seconds;
  char text[64];
  std::snprintf(text, sizeof text, rate < 10 ? "  %.1f files/s" : "  %.0f files/s", rate);
  line += text;
  if (done < total) {
    // 120 of 1000 after 3 s is 40 files/s, so the other 880 need 22 s.
    const double left = static_cast<double>(total - done) / rate;
    if (left < 60) {
      std::snprintf(text, sizeof text, "  %.0f s left", left);
    } else {
      std::snprintf(text, sizeof text, "  %.0f min left", left / 60);
    }
    line += text;
  }
  return line;
}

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
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Erasing to the line's end first keeps the tail of a longer earlier text from showing.
  std::fprintf(out_, "\r\033[K%s", ProgressLine(done_, total_, seconds).c_str());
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
