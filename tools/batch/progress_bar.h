// SPDX-License-Identifier: MIT
#pragma once
// A one-line progress bar on standard error, redrawn in place, with report lines printed above
// it. Safe to use from many threads. When not shown, only the report lines are printed.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace kra {

class ProgressBar {
 public:
  ProgressBar(size_t total, bool shown, FILE* out = stderr);
  ~ProgressBar() { Finish(); }

  void Step();                          // one more of `total` is done
  void Print(const std::string& line);  // a whole line, printed above the bar
  void Finish();                        // takes the bar off the screen

 private:
  void Draw(bool force);  // with mutex_ held
  void Erase();           // with mutex_ held

  const size_t total_;
  const bool shown_;
  FILE* const out_;
  int width_ = 80;
  size_t done_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  std::mutex mutex_;
};

}  // namespace kra
