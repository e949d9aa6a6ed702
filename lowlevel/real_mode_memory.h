// SPDX-License-Identifier: MIT
#pragma once
// Real-mode memory as the programs reach it: bytes by segment:offset. On the host this is the
// 1 MB model, with the A000h window routed to the adapter model's plane logic; in the DOS build
// it is the machine's own memory, reached through segment registers.
#include "lowlevel/types.h"

namespace kra {

class RealModeMemory {
 public:
  virtual uint8_t ReadByte(FarAddress a) = 0;
  virtual void WriteByte(FarAddress a, uint8_t value) = 0;
  // The program's own data segment: what a DS or ES word of KEEP_SEGMENT stands for.
  virtual uint16_t OwnDataSegment() = 0;
  // One byte of the program's own data that the low-level library may overwrite at any time:
  // FileAtEnd reads into it. DOS fills it through a far address, so it has to be real-mode
  // memory; the DOS build hands out a static byte of its data segment.
  virtual FarAddress ScratchByte() = 0;

  // The block operations behind FarMove, FarFillWords and VideoFill. These loops fix what a
  // block operation means (one byte at a time, lowest address first, offsets wrapping within
  // their segment, so a move to a higher overlapping address repeats the source's first bytes:
  // exactly what a forward `rep movsb` does); the DOS build replaces them with string
  // instructions of the same effect.
  virtual void MoveBytes(FarAddress from, FarAddress to, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) {
      WriteByte(to, ReadByte(from));
      ++from.offset;
      ++to.offset;
    }
  }
  virtual void FillBytes(FarAddress to, uint8_t value, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) {
      WriteByte(to, value);
      ++to.offset;
    }
  }
  // Stores `count` bytes of the program's own from `to` upward, as a move of them would.
  virtual void StoreBytes(FarAddress to, const uint8_t* bytes, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) {
      WriteByte(to, bytes[k]);
      ++to.offset;
    }
  }
  // Copies `count` bytes from `from` upward into the program's own, as reads of them would.
  virtual void LoadBytes(FarAddress from, uint8_t* bytes, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) {
      bytes[k] = ReadByte(from);
      ++from.offset;
    }
  }
  // Each word is stored low byte first.
  virtual void FillWords(FarAddress to, uint16_t value, uint16_t count) {
    for (uint16_t k = 0; k < count; ++k) {
      WriteByte(to, static_cast<uint8_t>(value & 0xFF));
      ++to.offset;
      WriteByte(to, static_cast<uint8_t>(value >> 8));
      ++to.offset;
    }
  }

 protected:
  ~RealModeMemory() = default;
};

}  // namespace kra
