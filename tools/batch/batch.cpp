// SPDX-License-Identifier: MIT
#include "tools/batch/batch.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <filesystem>
#include <map>
#include <thread>

#include "tools/batch/progress_bar.h"

namespace kra {

namespace {

std::string Lower(std::string text) {
  // tolower takes an int that must be EOF or fit an unsigned char, so a negative char, as in UTF-8
  // names, is cast first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Cuts the folders, then the last extension: "in/scan.old.tif" gives "scan.old". A name whose only
// dot comes first, such as ".cache", is kept whole.
std::string StemOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The stop signal that came while they were held, or 0.
std::atomic<int> stop_signal{0};
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Runs inside the signal handler, so it does no more than store the number; a second signal
// replaces the first.
void OnStopSignal(int signal) { stop_signal.store(signal); }

}  // namespace

bool OutputsInFolder(const std::vector<std::string>& inputs, const std::string& folder,
                     const std::string& extension, std::vector<BatchFile>& files,
                     std::string& error) {
  files.clear();
  std::map<std::string, size_t> taken;  // output name in lower case -> its input's index
  // An empty folder must give no slash, or the outputs would land in the root directory.
  const std::string prefix = folder.empty() ? "" : folder.back() == '/' ? folder : folder + "/";
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string output = prefix + StemOf(inputs[i]) + extension;
    // emplace leaves an existing entry alone, so on a clash `at` still leads to the earlier input.
    // With ".png", "a/x.tif" and "b/X.tif" both get the key "x.png" after the folder.
    const auto [at, fresh] = taken.emplace(Lower(output), i);
    if (!fresh) {
      error = inputs[at->second] + " and " + inputs[i] + " would both be written as " + output;
      files.clear();
      return false;
    }
    files.push_back(BatchFile{inputs[i], output});
  }
  return true;
}

bool PrepareOutputFolder(const std::vector<std::string>& inputs, const std::string& folder,
                         const std::string& extension, std::vector<BatchFile>& files,
                         std::string& error) {
  if (!OutputsInFolder(inputs, folder, extension, files, error)) {
    error += "; nothing is written";
    return false;
  }
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  // The error code is tested, not the return value, which is also false when the folder already
  // exists.
  if (made) {
    error = "cannot make the folder " + folder + ": " + made.message();
    return false;
  }
  return true;
}

// The header spells the size of old_ as a plain 3, since this list is local to the .cpp; a new
// signal needs both changed.
static_assert(std::size(STOP_SIGNALS) == 3, "HeldStopSignals keeps one old action a signal");

HeldStopSignals::HeldStopSignals() {
  // Clears what an earlier holder may have left, and does so before the handlers go in, so that no
  // new signal is wiped.
  stop_signal.store(0);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;  // a slow write goes on rather than failing with EINTR
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    // Only reads the old action first, so an ignored signal never gets the handler, not even
    // briefly.
    sigaction(STOP_SIGNALS[i], nullptr, &old_[i]);
    if (old_[i].sa_handler != SIG_IGN) sigaction(STOP_SIGNALS[i], &action, nullptr);
  }
}

int HeldStopSignals::Caught() const { return stop_signal.load(); }

void HeldStopSignals::Release() {
  if (released_) return;
  released_ = true;
  for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
    sigaction(STOP_SIGNALS[i], &old_[i], nullptr);
  }
  // Raised only after the loop has restored every old action, or it would just be noted again.
  if (const int signal = stop_signal.exchange(0)) raise(signal);
}

unsigned MachineCores() {
  cpu_set_t set;
  // Counts the CPUs in the affinity mask, so a process pinned to 2 of 16 gets 2. The fallback may
  // report 0 for unknown, hence its minimum of 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool ShowProgress() { return isatty(STDERR_FILENO) == 1; }

BatchSummary RunBatch(const std::vector<BatchFile>& files, OutputFiles& outputs, const FileJob& job,
                      const BatchOptions& options) {
  BatchSummary summary;
  summary.total = files.size();
  const std::string lead = options.program + ": ";
  ProgressBar bar(files.size(), options.progress);
  HeldStopSignals signals;

  // Each worker writes only the slots whose index it drew, so no lock is needed; the slots are
  // read after the join.
  std::vector<FileResult::Kind> kinds(files.size(), FileResult::FAILED);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (;;) {
      // Checked before an index is drawn, so a file already begun is finished.
      if (signals.Caught() != 0) return;
      const size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      FileResult result;
      // An exception that left a thread's function would end the whole process.
      try {
        result = job(files[i]);
      } catch (const std::exception& e) {  // out of memory, most likely: this file fails alone
        result = FileResult::Failed(files[i].input + ": " + e.what());
      }
      kinds[i] = result.kind;
      if (!result.message.empty()) bar.Print(lead + result.message);
      bar.Step();
    }
  };
  const unsigned wanted = options.jobs != 0 ? options.jobs : MachineCores();
  // No more threads than files: 3 files on 8 cores take 3. One worker, or none for an empty list,
  // runs on the calling thread.
  const size_t workers = std::min<size_t>(wanted, files.size());
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);
    for (auto& thread : threads) thread.join();
  }

  if (signals.Caught() != 0) {
    // Must come before Release, which normally ends the process, so nothing after it can be relied
    // on to run.
    outputs.Abandon();
    bar.Print(lead + "stopped; no output was changed");
    bar.Finish();
    signals.Release();
    summary.failed = files.size();  // only when a handler of the caller's took the signal
    return summary;
  }

  // A signal from here on waits for the commit, so every output is old or new as a whole, and
  // ends the process once the summary is out (as `signals` goes).
  std::vector<OutputFailure> failures;
  outputs.Commit(failures);
  for (const auto& f : failures) {
    // A commit failure carries only the output path, so the file is found by it and its earlier
    // DONE or WARNED is overridden before the count.
    for (size_t i = 0; i < files.size(); ++i) {
      if (files[i].output == f.path) kinds[i] = FileResult::FAILED;
    }
    bar.Print(lead + "cannot write " + f.path + ": " + f.error);
  }
  bar.Finish();

  // A warned file counts as done too, so done + failed equals total. With 3 DONE, 1 WARNED and 1
  // FAILED the line reads "5 files: 4 written (1 of them ...), 1 failed".
  for (FileResult::Kind k : kinds) {
    if (k == FileResult::FAILED) {
      ++summary.failed;
    } else {
      ++summary.done;
      if (k == FileResult::WARNED) ++summary.warned;
    }
  }
  std::string line = lead + std::to_string(summary.total) +
                     (summary.total == 1 ? " file: " : " files: ") + std::to_string(summary.done) +
                     " written" + (options.folder.empty() ? "" : " to " + options.folder);
  if (summary.warned != 0) {
    line += " (" + std::to_string(summary.warned) + " of them " + options.warned_as + ")";
  }
  if (summary.failed != 0) line += ", " + std::to_string(summary.failed) + " failed";
  std::fputs((line + "\n").c_str(), stderr);
  return summary;
}

}  // namespace kra
