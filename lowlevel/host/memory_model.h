#pragma once
// The host model of real-mode memory: the 1 MB address space of a real-mode PC as one block of
// host memory, with the display window A0000h-AFFFFh routed to the adapter model's planes.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "lowlevel/real_mode_memory.h"

namespace kra {

// What the display window at A000h reaches: the adapter's plane logic (map mask on writes, read
// map select on reads).
class DisplayWindow {
 public:
  virtual uint8_t ReadDisplay(uint16_t offset) = 0;
  virtual void WriteDisplay(uint16_t offset, uint8_t value) = 0;

 protected:
  ~DisplayWindow() = default;
};

class MemoryModel final : public RealModeMemory {
 public:
  static constexpr uint32_t SPACE_BYTES = 0x100000;  // what segment:offset can name
  static constexpr uint32_t DISPLAY_START = 0xA0000;
  static constexpr uint32_t DISPLAY_END = 0xB0000;
  // The storage reaches 64 KB past the 1 MB space, so that a word pointer from WordsAt() of a
  // segment near FFFFh stays inside the storage for a whole segment.
  static constexpr uint32_t STORAGE_BYTES = SPACE_BYTES + 0x10000;

  MemoryModel();

  // Until a window is attached, A0000h-AFFFFh is plain storage.
  void AttachDisplay(DisplayWindow* window) { display_ = window; }

  uint8_t ReadByte(FarAddress a) override { return ReadLinear(Linear(a)); }
  void WriteByte(FarAddress a, uint8_t value) override { WriteLinear(Linear(a), value); }
  uint16_t OwnDataSegment() override { return own_data_segment_; }
  FarAddress ScratchByte() override { return scratch_byte_; }

  void SetOwnDataSegment(uint16_t segment) { own_data_segment_ = segment; }
  void SetScratchByte(FarAddress a) { scratch_byte_ = a; }

  uint8_t ReadLinear(uint32_t linear);
  void WriteLinear(uint32_t linear, uint8_t value);
  // A 16-bit word low byte first; the second byte's offset wraps within the segment.
  uint16_t ReadWord(FarAddress a);
  void WriteWord(FarAddress a, uint16_t value);

  // segment:0000h as a plain word pointer into the storage, for the codec's PlaneWords. It
  // bypasses the display window: use it for ordinary memory (DOS memory blocks), not A000h.
  uint16_t* WordsAt(uint16_t segment) { return storage_->words + static_cast<size_t>(segment) * 8; }
  // The raw storage, page aligned and STORAGE_BYTES long; linear address n is byte n. The
  // bytes at A0000h-AFFFFh in it are not the planes.
  uint8_t* Base() { return reinterpret_cast<uint8_t*>(storage_->words); }

 private:
  struct alignas(4096) Storage {
    uint16_t words[STORAGE_BYTES / 2];
  };

  static bool InDisplayWindow(uint32_t linear) {
    return linear >= DISPLAY_START && linear < DISPLAY_END;
  }

  std::unique_ptr<Storage> storage_;
  DisplayWindow* display_ = nullptr;
  uint16_t own_data_segment_ = 0;
  // A byte of the otherwise unused area below DOS's data, standing for the library's static.
  FarAddress scratch_byte_ = {0x0070, 0x0000};
};

}  // namespace kra
