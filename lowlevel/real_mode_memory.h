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

 protected:
  ~RealModeMemory() = default;
};

}  // namespace kra
