#include "lowlevel/host/memory_model.h"

namespace kra {

MemoryModel::MemoryModel() : storage_(new Storage()) {}

uint8_t MemoryModel::ReadLinear(uint32_t linear) {
  linear &= SPACE_BYTES - 1;
  if (display_ != nullptr && InDisplayWindow(linear)) {
    return display_->ReadDisplay(static_cast<uint16_t>(linear - DISPLAY_START));
  }
  return Base()[linear];
}

void MemoryModel::WriteLinear(uint32_t linear, uint8_t value) {
  linear &= SPACE_BYTES - 1;
  if (display_ != nullptr && InDisplayWindow(linear)) {
    display_->WriteDisplay(static_cast<uint16_t>(linear - DISPLAY_START), value);
    return;
  }
  Base()[linear] = value;
}

uint16_t MemoryModel::ReadWord(FarAddress a) {
  const uint8_t low = ReadByte(a);
  ++a.offset;
  return static_cast<uint16_t>(low | (ReadByte(a) << 8));
}

void MemoryModel::WriteWord(FarAddress a, uint16_t value) {
  WriteByte(a, static_cast<uint8_t>(value & 0xFF));
  ++a.offset;
  WriteByte(a, static_cast<uint8_t>(value >> 8));
}

}  // namespace kra
