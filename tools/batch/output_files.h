// SPDX-License-Identifier: MIT
#pragma once
// The outputs of one command, written so that nothing the user has is lost.
//
// Every output is checked before it is written: it must not be one of the command's inputs
// (the same file, by any name or link), its name (and the name of the file a symbolic link
// leads to) must not have one of the extensions the command refuses, and an existing file must
// be a regular file that the user may write. An existing file keeps its permission bits; a
// symbolic link is written through, so the link stays and the file it leads to is replaced.
//
// Writing is in two steps. `Write` puts the bytes into a hidden temporary file beside the
// final file (".NAME.XXXXXX"), and `Commit` makes every temporary file durable with one sync
// of each file system involved (of the file itself when there is one), then renames each over
// its final name and syncs the folders. So a batch costs one sync instead of one per file, an
// output is either the old file or the whole new one, and a batch that is abandoned (an error,
// a signal) changes no output at all.
//
//   OutputFiles outputs(inputs, OutputRules{{".kra", ".kro"}, "an image file"});
//   if (!outputs.Write("out/a.png", bytes, error)) ...   // any thread
//   outputs.Commit(failures);                            // once, at the end
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kra {

struct OutputRules {
  // Extensions with their dot (".kra"), compared in any letter case, that no output may have.
  std::vector<std::string> refused_extensions;
  // What such a file is, for the message: "an image file".
  std::string refused_kind;
};

// A path and the reason it was not written.
struct OutputFailure {
  std::string path;
  std::string error;
};

class OutputFiles {
 public:
  // `inputs` are every file the command reads; a missing one is simply never matched.
  OutputFiles(const std::vector<std::string>& inputs, OutputRules rules);
  ~OutputFiles();  // removes the temporary files of a batch that was never committed
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Whether `path` may be written, by the rules above; false with the reason in `error`.
  // `Write` checks again, so this is for refusing before any work is done.
  bool Check(const std::string& path, std::string& error) const;

  // Checks `path` and writes `bytes` to its temporary file. Safe to call from many threads.
  bool Write(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

  // Syncs and renames every file written so far into place. True when all of them are in
  // place; otherwise the ones that are not are in `failures`, and their old files are kept.
  bool Commit(std::vector<OutputFailure>& failures);

  // Removes every temporary file not yet committed; their outputs stay as they were.
  void Abandon();

 private:
  struct Resolved {
    std::string final_path;  // where the bytes go: `path`, or where its links lead
    bool exists = false;
    mode_t mode = 0;
  };
  struct Pending {
    std::string path;  // as the caller named it
    std::string final_path;
    std::string temp_path;
  };
  bool Resolve(const std::string& path, Resolved& resolved, std::string& error) const;

  std::vector<std::pair<dev_t, ino_t>> inputs_;
  OutputRules rules_;
  mode_t new_file_mode_ = 0644;
  std::mutex mutex_;
  std::vector<Pending> pending_;
};

}  // namespace kra
