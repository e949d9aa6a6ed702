// SPDX-License-Identifier: MIT
#pragma once
// PlaneWords: a run of 16-bit words that the codec reads and writes, such as a plane buffer, a
// coded buffer or a read buffer. On the host it is a plain pointer. In the DOS build the
// buffers live in DOS memory blocks of their own, outside the program's 64 KB segment, so it is
// a segment and every access goes through a segment register.
//
// Indexes are 0-based here: word i of the accessor is word i + 1 in the format's own counting
// (word 1 of a plane is offset 0 of plane memory).
#include <stdint.h>
#if !defined(KRA_DOS)
#include <string.h>
#endif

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

// The compiled code takes DS = SS = the program's segment and the direction flag clear. FS is
// never used by the compiler in this mode, so single accesses load it freely; the block fill
// needs ES (stosw cannot take another segment) and puts it back, since the compiler's own
// string instructions take ES = DS. Offsets are formed in 16 bits
// and zero-extended, as a 32-bit address past FFFFh faults in real mode. The "memory" clobbers
// keep the compiler from moving accesses of its own across these, for a buffer that is in the
// program's own segment after all.
inline uint16_t PlaneWords::Get(uint16_t i) const {
  const uint32_t offset = static_cast<uint16_t>(i * 2u);
  uint16_t value;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "rm"(segment_), "r"(offset)
               : "memory");
  return value;
}

inline void PlaneWords::Set(uint16_t i, uint16_t value) {
  const uint32_t offset = static_cast<uint16_t>(i * 2u);
  asm volatile("movw %0, %%fs\n\tmovw %1, %%fs:(%2)"
               :
               : "rm"(segment_), "r"(value), "r"(offset)
               : "memory");
}

inline void PlaneWords::Fill(uint16_t first, uint16_t count, uint16_t value) {
  uint32_t offset = static_cast<uint16_t>(first * 2u);
  uint32_t words = count;
  asm volatile("pushw %%es\n\tmovw %3, %%es\n\trep stosw\n\tpopw %%es"
               : "+D"(offset), "+c"(words)
               : "a"(value), "rm"(segment_)
               : "memory");
}

#else

class PlaneWords {
 public:
  explicit PlaneWords(uint16_t* words) : words_(words) {}
  uint16_t* Data() const { return words_; }
  uint16_t Get(uint16_t i) const { return words_[i]; }
  void Set(uint16_t i, uint16_t value) { words_[i] = value; }
  void Fill(uint16_t first, uint16_t count, uint16_t value) {
    // The decoder's fills are 0000h and FFFFh, whose two bytes are alike: a byte fill.
    if ((value >> 8) == (value & 0xFF)) {
      memset(words_ + first, value & 0xFF, 2u * count);
      return;
    }
    for (uint16_t k = 0; k < count; ++k) words_[first + k] = value;
  }

 private:
  uint16_t* words_;
};

#endif

}  // namespace kra
