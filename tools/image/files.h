// SPDX-License-Identifier: MIT
#pragma once
// Whole-file reads and writes for the tool. A write goes to a temporary file beside the target
// and is renamed over it only once every byte is on disk, so a failed run leaves no half file
// and an existing file is either kept or replaced whole.
#include <cstdint>
#include <string>
#include <vector>

namespace kra::image {

// False, with the reason in `error`, when the file cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

bool WriteFileReplacing(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::string& error);

}  // namespace kra::image
