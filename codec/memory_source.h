// SPDX-License-Identifier: MIT
#pragma once
// MemorySource: a byte source over an image file held in memory (the companion tool, the tests
// and the fuzzers decode from it). Host build only: the read buffer is a plain pointer there.
//
// Tests can make one read deliver fewer bytes than asked, as a failing disk or a file that
// shrank under the reader would, and can count the reads and look-aheads made.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "codec/format.h"
#include "codec/plane_decoder.h"

#if defined(KRA_DOS)
#error "MemorySource is host-only"
#endif

namespace kra {

class MemorySource final : public ByteSource {
 public:
  // `bytes` is the whole file; reading starts at `start`, after the palette block by default.
  MemorySource(const uint8_t* bytes, size_t size, size_t start = PALETTE_BLOCK_BYTES)
      : bytes_(bytes), size_(size), position_(start < size ? start : size) {}

  // Makes the read with number `read_number` (counted from 0) deliver at most `limit` bytes;
  // a limit of 0 is a failed read. One such limit at a time.
  void LimitRead(unsigned read_number, uint16_t limit) {
    limited_read_ = read_number;
    limit_ = limit;
    limited_ = true;
  }

  int32_t Length() override {
    return size_ > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size_);
  }

  // Stores the bytes low byte first into the buffer's words, whatever the host's byte order;
  // a trailing odd byte replaces only the low byte of its word, as a byte-wise read would.
  uint16_t Read(PlaneWords buffer, uint16_t count) override {
    size_t n = count;
    if (size_ - position_ < n) n = size_ - position_;
    if (limited_ && reads_ == limited_read_ && limit_ < n) n = limit_;
    ++reads_;
    uint16_t* words = buffer.Data();
    const uint8_t* from = bytes_ + position_;
    size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
      k = n & ~size_t{1};
      memcpy(words, from, k);
    }
    for (; k + 1 < n; k += 2) {
      words[k / 2] = static_cast<uint16_t>(from[k] | (from[k + 1] << 8));
    }
    if (k < n) words[k / 2] = static_cast<uint16_t>((words[k / 2] & 0xFF00) | from[k]);
    position_ += n;
    return static_cast<uint16_t>(n);
  }

  bool AtEnd() override {
    ++look_aheads_;
    return position_ >= size_;
  }

  size_t Position() const { return position_; }
  unsigned Reads() const { return reads_; }
  unsigned LookAheads() const { return look_aheads_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t position_;
  unsigned reads_ = 0;
  unsigned look_aheads_ = 0;
  bool limited_ = false;
  unsigned limited_read_ = 0;
  uint16_t limit_ = 0;
};

}  // namespace kra
