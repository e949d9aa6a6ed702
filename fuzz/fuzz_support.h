// SPDX-License-Identifier: MIT
#pragma once
// What the fuzz targets share: buffers made once and poisoned again for every input, and the
// choice of a codec path by an input's byte.
//
// An input costs only the work it needs. The buffers a decoder or encoder writes are allocated
// once, at exactly the size the programs give them, so AddressSanitizer's redzones still sit
// right at their ends; before each use they are filled with a byte that no stored word is likely
// to be made of, so a routine that leaves words unwritten shows as it would with a fresh block.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "codec/codec_paths.h"
#include "codec/format.h"

namespace kra::fuzz {

inline constexpr uint8_t POISON_BYTE = 0xBE;

template <typename T>
class ExactBuffer {
 public:
  explicit ExactBuffer(size_t count) : data_(std::make_unique<T[]>(count)), count_(count) {}
  // The buffer as a fresh allocation would hand it over.
  T* Poisoned() {
    memset(data_.get(), POISON_BYTE, count_ * sizeof(T));
    return data_.get();
  }
  T* Data() { return data_.get(); }
  size_t Count() const { return count_; }

 private:
  std::unique_ptr<T[]> data_;
  size_t count_;
};

// What a plane word becomes once coded and read back: the three mark values do not survive,
// by the format's rules. It touches no memory, so the sanitizers have nothing to check in it, and
// without their marks it can be inlined into the unchecked loops of the targets.
__attribute__((no_sanitize("address", "undefined"))) inline uint16_t Substituted(uint16_t w) {
  if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) return RUN_MARK_SUBSTITUTE;
  if (w == PLANE_END_MARK) return PLANE_END_SUBSTITUTE;
  return w;
}

// Puts `size` bytes as the whole file at `path`. Written over what is there and then cut to its
// length, rather than emptied first: a file emptied and written again is flushed to the disk at
// its close by some file systems, which cost a fifth of an input's time.
inline void ReplaceFile(const char* path, const uint8_t* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 || close(fd) != 0) abort();
}

// The codec paths this processor can run, fastest last; an input's byte picks one of them, so
// that every path, not only the one the tools take here, meets the reference on every input.
inline CodecPath PathFor(uint8_t choice) {
  static const auto paths = [] {
    struct Paths {
      CodecPath path[4];
      unsigned count = 0;
    } p;
    for (CodecPath c : {CodecPath::SCALAR, CodecPath::SSE2, CodecPath::AVX2, CodecPath::AVX512})
      if (CodecPathAvailable(c)) p.path[p.count++] = c;
    return p;
  }();
  return paths.path[choice % paths.count];
}

}  // namespace kra::fuzz
