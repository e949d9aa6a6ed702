// SPDX-License-Identifier: MIT
#pragma once
// kra import: pictures from other programs made into image files, one (IN OUT) or many into a
// folder (IN... --out-dir DIR --variant ega|vga).
#include <string>
#include <vector>

#include "tools/kra/command_line.h"

namespace kra {

struct ImportRequest {
  std::vector<std::string> files;  // IN OUT, or with out_dir every IN
  std::string out_dir;
  std::string variant;  // with out_dir: "ega" or "vga"
  unsigned jobs = 0;
  std::string dither = "fs";
  std::string palette;  // empty: colours chosen for each picture
  std::string fit;      // empty: a picture must be the screen's size
};

// Adds the subcommand to `app`; its options land in `request`. `exit_status` ends its help.
CLI::App* AddImportCommand(CLI::App& app, ImportRequest& request, const std::string& exit_status);

// Runs it; the result is the tool's exit status.
int RunImport(const ImportRequest& request);

}  // namespace kra
