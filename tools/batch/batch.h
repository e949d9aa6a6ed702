// SPDX-License-Identifier: MIT
#pragma once
// Many input files, each made into one output file in a folder, in parallel.
//
//   std::vector<BatchFile> files;
//   if (!OutputsInFolder(inputs, "out", ".png", files, error)) ...  // before anything is written
//   OutputFiles outputs(inputs, rules);
//   BatchSummary s = RunBatch(files, outputs, [&](const BatchFile& f) {
//     ... read f.input, make the bytes ...
//     if (!outputs.Write(f.output, bytes, error)) return FileResult::Failed("cannot write ...");
//     return FileResult::Done();
//   }, options);
//   return s.AllDone() ? 0 : 1;
//
// The job runs on worker threads, one file at a time each, and must not print: what it has to
// say goes into its result, which the runner prints on standard error ("kra: " before it) above
// the progress bar. A file that fails is reported and the others go on. Once every job has
// run, the outputs are committed (see output_files.h) and one summary line is printed.
// SIGINT, SIGTERM and SIGHUP during the run stop the workers after their current file; the
// written files are then abandoned, so no output changes, and the process ends by that signal.
// One during the commit waits for it, and ends the process after the summary.
#include <signal.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/batch/output_files.h"

namespace kra {

struct BatchFile {
  std::string input;
  std::string output;
};

// `folder`/<stem><extension> for each input, its stem being its name without the last
// extension. False, with both inputs named in `error`, when two inputs would give the same
// output name in any letter case: they would overwrite each other, and would on a DOS disk
// even when their cases differ.
bool OutputsInFolder(const std::vector<std::string>& inputs, const std::string& folder,
                     const std::string& extension, std::vector<BatchFile>& files,
                     std::string& error);

// The outputs as OutputsInFolder gives them, and the folder made when it is missing. False
// with the whole message in `error` when two inputs clash (then nothing is made) or the folder
// cannot be made.
bool PrepareOutputFolder(const std::vector<std::string>& inputs, const std::string& folder,
                         const std::string& extension, std::vector<BatchFile>& files,
                         std::string& error);

struct FileResult {
  enum Kind { DONE, WARNED, FAILED };
  Kind kind = DONE;
  std::string message;  // printed when not empty, for any kind

  static FileResult Done() { return {}; }
  // The output is written, but the user should hear about the input (e.g. it is damaged).
  static FileResult Warned(std::string message) { return {WARNED, std::move(message)}; }
  // No output for this input.
  static FileResult Failed(std::string message) { return {FAILED, std::move(message)}; }
};

using FileJob = std::function<FileResult(const BatchFile&)>;

struct BatchOptions {
  unsigned jobs = 0;            // worker threads; 0: as many as the machine has cores
  bool progress = false;        // draw the bar (see ShowProgress)
  std::string program = "kra";  // before every line printed
  std::string folder;           // the outputs' folder, for the summary
  std::string warned_as;        // how WARNED files are counted: "from a damaged file"
};

struct BatchSummary {
  size_t total = 0, done = 0, warned = 0, failed = 0;
  bool AllDone() const { return warned == 0 && failed == 0; }
};

// The cores this process may run on.
unsigned MachineCores();

// Whether a progress bar belongs on standard error: only on a terminal.
bool ShowProgress();

BatchSummary RunBatch(const std::vector<BatchFile>& files, OutputFiles& outputs, const FileJob& job,
                      const BatchOptions& options);

// SIGINT, SIGTERM and SIGHUP held back while it lives, so that none leaves a temporary file
// behind: a command that writes one file holds them from its temporary file to the commit, and
// RunBatch for its whole run. One that arrives meanwhile, on any thread (a worker's, or one that
// a loaded library started), is only noted; `Release`, or the end of the object, puts the old handling back and
// raises it again, so that the process ends by it as it would have. One that the process
// ignores (as under nohup, or in a script's background job) stays ignored. One at a time.
class HeldStopSignals {
 public:
  HeldStopSignals();
  ~HeldStopSignals() { Release(); }
  HeldStopSignals(const HeldStopSignals&) = delete;
  HeldStopSignals& operator=(const HeldStopSignals&) = delete;

  // The signal that came meanwhile, or 0.
  int Caught() const;
  // The old handling back, and the signal that came raised under it. Once; later calls do
  // nothing. Returns only when the signal did not end the process (or none came).
  void Release();

 private:
  struct sigaction old_[3]{};
  bool released_ = false;
};

}  // namespace kra
