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

  // Block operations, byte by byte (word by word) from the lowest address upward, offsets
  // wrapping within the segment; an overlapping move to a higher address repeats the source's
  // first bytes. The real machine does each in one string instruction.
  virtual void MoveBytes(FarAddress source, FarAddress destination, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      WriteByte({destination.segment, static_cast<uint16_t>(destination.offset + i)},
                ReadByte({source.segment, static_cast<uint16_t>(source.offset + i)}));
    }
  }
  virtual void FillBytes(FarAddress destination, uint8_t value, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      WriteByte({destination.segment, static_cast<uint16_t>(destination.offset + i)}, value);
    }
  }
  virtual void FillWords(FarAddress destination, uint16_t value, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t offset = static_cast<uint16_t>(destination.offset + 2 * i);
      WriteByte({destination.segment, offset}, static_cast<uint8_t>(value));
      WriteByte({destination.segment, static_cast<uint16_t>(offset + 1)},
                static_cast<uint8_t>(value >> 8));
    }
  }

 protected:
  ~RealModeMemory() = default;
};

}  // namespace kra
