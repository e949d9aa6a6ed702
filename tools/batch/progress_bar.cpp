// SPDX-License-Identifier: MIT
#include "tools/batch/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace kra {

namespace {

// Often enough to look alive, seldom enough that drawing costs nothing beside the work.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(50);
// On an 80-column terminal the count " 5/20" leaves room for 80 - 1 - 5 - 2 = 72 cells, which this
// cuts to 50.
constexpr int LONGEST_BAR = 50;

}  // namespace

ProgressBar::ProgressBar(size_t total, bool shown, FILE* out)
    : total_(total), shown_(shown), out_(out) {
  winsize size{};
  // When the stream is not a terminal, or reports zero columns, the width keeps its default.
  if (shown_ && ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    width_ = size.ws_col;
  }
}

void ProgressBar::Step() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  // The last step is forced, or the redraw interval could leave the bar short of its total.
  Draw(done_ == total_);
}

void ProgressBar::Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  Erase();
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  Draw(true);
}

void ProgressBar::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  Erase();
  std::fflush(out_);
}

void ProgressBar::Erase() {
  if (!drawn_) return;
  std::fputs("\r\033[K", out_);
  drawn_ = false;
}

void ProgressBar::Draw(bool force) {
  if (!shown_ || total_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // After Erase there is no bar on screen, so the interval does not apply and the next call draws
  // at once.
  if (!force && drawn_ && now - last_draw_ < REDRAW_EVERY) return;
  last_draw_ = now;
  const std::string count = " " + std::to_string(done_) + "/" + std::to_string(total_);
  // The last column stays free: a line that fills it wraps on some terminals.
  const int room = std::min<int>(LONGEST_BAR, width_ - 1 - static_cast<int>(count.size()) - 2);
  std::string line = "\r";
  if (room >= 4) {
    // Rounded down, so 5 of 20 in 50 cells fills 12, and the last cell waits for the last step.
    const int filled = static_cast<int>(static_cast<double>(room) * done_ / total_);
    line += '[' + std::string(filled, '#') + std::string(room - filled, '.') + ']';
  }
  line += count + "\033[K";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace kra
