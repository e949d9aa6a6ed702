// SPDX-License-Identifier: MIT
#pragma once
// The symbols of a program of the DOS build with their offsets in its program segment, read from
// the `nm -n` listing (.sym) that the build writes next to each resident program, so that tests
// and benchmarks can find the kernel's routines and state without hard-coding addresses.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace kra::harness {

// Empty when the listing cannot be read; a symbol the map lacks is for the caller to report.
inline std::map<std::string, uint16_t> ReadSymbols(const std::filesystem::path& sym) {
  std::map<std::string, uint16_t> symbols;
  std::ifstream in(sym);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string value, type, name;
    if (fields >> value >> type >> name) {
      symbols[name] = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
    }
  }
  return symbols;
}

}  // namespace kra::harness
