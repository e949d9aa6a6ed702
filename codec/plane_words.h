#pragma once
// PlaneWords: a run of 16-bit words that the codec reads and writes, such as a plane buffer, a
// coded buffer or a read buffer. On the host it is a plain pointer. In the DOS build the
// buffers live in DOS memory blocks of their own, outside the program's 64 KB segment, so it is
// a segment and every access goes through a segment register.
//
// Indexes are 0-based here: word i of the accessor is word i + 1 in the format's own counting
// (word 1 of a plane is offset 0 of plane memory).
#include <stdint.h>

namespace kra {

#if defined(KRA_DOS)

class PlaneWords {
 public:
  // Words from `segment`:0000h upward.
  explicit PlaneWords(uint16_t segment) : segment_(segment) {}
  uint16_t Segment() const { return segment_; }
  uint16_t Get(uint16_t i) const;
  void Set(uint16_t i, uint16_t value);
  // Stores `count` copies of `value` from word `first` upward.
  void Fill(uint16_t first, uint16_t count, uint16_t value);

 private:
  uint16_t segment_;
};

#else

class PlaneWords {
 public:
  explicit PlaneWords(uint16_t* words) : words_(words) {}
  uint16_t* Data() const { return words_; }
  uint16_t Get(uint16_t i) const { return words_[i]; }
  void Set(uint16_t i, uint16_t value) { words_[i] = value; }
  void Fill(uint16_t first, uint16_t count, uint16_t value) {
    for (uint16_t k = 0; k < count; ++k) words_[first + k] = value;
  }

 private:
  uint16_t* words_;
};

#endif

}  // namespace kra
