// SPDX-License-Identifier: MIT
#include "convert/host/host_runtime.h"

#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <string>

// The first byte of the executable's image, where the loader put it: statement addresses are
// offsets from here, which is what `addr2line -e kraconv` takes.
extern "C" const char __executable_start;

namespace kra {

void HostRuntime::ConsoleWrite(const char* chars, uint16_t length) {
  // DOS ends lines with CR LF; the host's terminal and files take LF alone.
  for (uint16_t i = 0; i < length; ++i)
    if (chars[i] != '\r') fputc(chars[i], console_);
  // Flushed on each call, so that console text keeps its place before lines written to errors_
  // when both streams end up in the same terminal.
  fflush(console_);
}

void HostRuntime::Pause() {
  timespec t = {0, 300 * 1000 * 1000};
  nanosleep(&t, nullptr);
}

// The executable may be loaded at a different address on each run, so the load address is taken
// off. The two halves form one 32-bit offset, not a segment and offset: 12345h gives high 0001h
// and low 2345h.
void HostRuntime::StatementAddress(const void* return_address, uint16_t& high, uint16_t& low) {
  uintptr_t offset = reinterpret_cast<uintptr_t>(return_address) -
                     reinterpret_cast<uintptr_t>(&__executable_start);
  high = static_cast<uint16_t>(offset >> 16);
  low = static_cast<uint16_t>(offset);
}

// The tests run from least to most known: an empty file, a header cut short, then a whole header.
// The layout's picture fields are quoted only in the last case, as they mean nothing until the
// header is complete.
void HostRuntime::PictureRefused(const Text& name, const PcxLayout& l) {
  const std::string file = name_prefix_ + std::string(name.chars, name.length);
  std::string says;
  if (l.length == 0) {
    says = "the file is empty";
  } else if (!l.complete) {
    says = "the file ends inside its 128-byte PCX header, after " + std::to_string(l.length) +
           " bytes";
  } else {
    says = "its header gives " + std::to_string(l.bits_per_pixel) + " bit" +
           (l.bits_per_pixel == 1 ? "" : "s") + " per pixel in " + std::to_string(l.planes) +
           " plane" + (l.planes == 1 ? "" : "s") + ", " + std::to_string(l.width) + "x" +
           std::to_string(l.height) + " pixels, " + std::to_string(l.bytes_per_line) +
           " bytes per plane line";
  }
  // Drops the last four characters, the length of ".pcx", to suggest an output name: "pics/a.pcx"
  // gives "pics/a.kra". A name of four characters or fewer is kept whole, which also keeps the
  // subtraction from wrapping.
  std::string stem = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
  fprintf(errors_,
          "kraconv: cannot convert %s: %s; kraconv reads 16-colour PCX pictures of 4 planes of "
          "1 bit, 640 pixels (80 bytes) wide and up to %d lines high. For other pictures use "
          "`kra import %s %s.kra`.\n",
          file.c_str(), says.c_str(), static_cast<int>(PCX_MOST_LINES), file.c_str(), stem.c_str());
  fflush(errors_);
}

// Turns a run-time error number into one line in words. The switch picks the reason, and `use`
// then decides between "read" and "write" in the sentence; a number without a case is printed as
// it is.
void HostRuntime::Explain(uint16_t error, const char*, const Text& file, FileUse use) {
  const std::string name(file.chars, file.length);
  std::string why;
  switch (error) {
    case ERR_FILE_NOT_FOUND: why = "it does not exist"; break;
    case ERR_PATH_NOT_FOUND: why = "a folder on its path does not exist"; break;
    case ERR_PATH_FILE_ACCESS: {
      why = use == FileUse::WRITE ? "it cannot be written" : "it cannot be opened";
      // The model is asked only when there is one and a name to ask about. The lookup takes the
      // bare name, while the printed line puts name_prefix_ before it.
      const std::optional<uint16_t> attributes =
          dos_ != nullptr && !name.empty() ? dos_->Attributes(name) : std::nullopt;
      // The folder test comes first, so a folder that is also read-only is reported as a folder.
      if (attributes && (*attributes & ATTR_DIRECTORY)) why = "it is a folder";
      else if (attributes && (*attributes & ATTR_READ_ONLY)) why = "it is read-only";
      else if (use == FileUse::WRITE) why = "no new file can be made in its folder";
      break;
    }
    case ERR_BAD_FILE_NAME: why = "the name is longer than the 64 characters that DOS takes"; break;
    case ERR_TOO_MANY_FILES: why = "too many files are open"; break;
    case ERR_DISK_FULL: why = "the disk is full"; break;
    case ERR_OUT_OF_MEMORY: why = "not enough memory"; break;
    case ERR_DEVICE_IO: why = use == FileUse::WRITE ? "the disk failed" : "a read failed"; break;
    default: why = "error " + std::to_string(error); break;
  }
  // With no file involved there is nothing to read or write, so the reason stands alone.
  if (use == FileUse::NONE || name.empty()) {
    fprintf(errors_, "kraconv: %s\n", why.c_str());
  } else {
    fprintf(errors_, "kraconv: cannot %s %s%s: %s\n", use == FileUse::WRITE ? "write" : "read",
            name_prefix_.c_str(), name.c_str(), why.c_str());
  }
  fflush(errors_);
}

}  // namespace kra
