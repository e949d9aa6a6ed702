// SPDX-License-Identifier: MIT
#pragma once
// The host model of real-mode memory: the 1 MB address space of a real-mode PC as one block of
// host memory, with the display window A0000h-AFFFFh routed to the adapter model's planes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "lowlevel/real_mode_memory.h"

namespace kra {

// What the display window at A000h reaches: the adapter's plane logic (map mask on writes, read
// map select on reads).
class DisplayWindow {
 public:
  virtual uint8_t ReadDisplay(uint16_t offset) = 0;
  virtual void WriteDisplay(uint16_t offset, uint8_t value) = 0;

  // Runs of window bytes, offset + count at most 10000h so that no run wraps; `bytes` is never
  // the adapter's own memory. Each has exactly the effect of ReadDisplay or WriteDisplay of
  // byte k at offset + k, for k from 0 up.
  virtual void ReadDisplayBlock(uint16_t offset, uint8_t* bytes, uint32_t count) = 0;
  virtual void WriteDisplayBlock(uint16_t offset, const uint8_t* bytes, uint32_t count) = 0;
  virtual void FillDisplay(uint16_t offset, uint8_t value, uint32_t count) = 0;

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
  MemoryModel(const MemoryModel&) = delete;
  MemoryModel& operator=(const MemoryModel&) = delete;

  // Until a window is attached, A0000h-AFFFFh is plain storage.
  void AttachDisplay(DisplayWindow* window) {
    display_ = window;
    UpdateSpecialRange();
  }

  uint8_t ReadByte(FarAddress a) override { return ReadLinear(Linear(a)); }
  void WriteByte(FarAddress a, uint8_t value) override { WriteLinear(Linear(a), value); }
  uint16_t OwnDataSegment() override { return own_data_segment_; }
  FarAddress ScratchByte() override { return scratch_byte_; }
  // The block operations with the byte loops' exact effect, a contiguous run at a time: plain
  // storage with memmove and memset, the display window with the adapter's plane runs.
  void MoveBytes(FarAddress from, FarAddress to, uint16_t count) override;
  void FillBytes(FarAddress to, uint8_t value, uint16_t count) override;
  void FillWords(FarAddress to, uint16_t value, uint16_t count) override;

  void SetOwnDataSegment(uint16_t segment) { own_data_segment_ = segment; }
  void SetScratchByte(FarAddress a) { scratch_byte_ = a; }

  uint8_t ReadLinear(uint32_t linear) {
    linear &= SPACE_BYTES - 1;
    if (linear - special_start_ < special_bytes_) {
      if (RoutedToDisplay(linear))
        return display_->ReadDisplay(static_cast<uint16_t>(linear - DISPLAY_START));
      return ReadPending(linear);
    }
    return base_[linear];
  }
  void WriteLinear(uint32_t linear, uint8_t value) {
    linear &= SPACE_BYTES - 1;
    if (linear - special_start_ < special_bytes_) {
      if (RoutedToDisplay(linear)) {
        display_->WriteDisplay(static_cast<uint16_t>(linear - DISPLAY_START), value);
      } else {
        WritePending(linear, value);
      }
      return;
    }
    base_[linear] = value;
  }
  // A 16-bit word low byte first; the second byte's offset wraps within the segment.
  uint16_t ReadWord(FarAddress a);
  void WriteWord(FarAddress a, uint16_t value);
  // Host bytes into and out of real-mode memory from `a` on, as WriteByte and ReadByte of each
  // byte in turn would move them (offsets wrapping within the segment).
  void StoreBytes(FarAddress a, const uint8_t* bytes, uint16_t count) override;
  void LoadBytes(FarAddress a, uint8_t* bytes, uint16_t count) override;

  // segment:offset as a pointer into the storage when all `count` bytes from it are plain
  // storage at climbing addresses (no offset wrap, no display window), else nullptr: for a
  // transfer that the host makes straight into or out of memory. `writing`: its pages are made
  // first, as a block write's are.
  uint8_t* PlainBytes(FarAddress a, uint32_t count, bool writing) {
    const uint32_t linear = Linear(a);
    if (count == 0 || Run(a, count) != count || RoutedToDisplay(linear)) return nullptr;
    Expose(linear, count);
    if (writing) MakePages(linear, count);
    return base_ + linear;
  }
  // segment:0000h as a plain word pointer into the storage, for the codec's PlaneWords. It
  // bypasses the display window: use it for ordinary memory (DOS memory blocks), not A000h.
  // The pointer reaches a whole segment.
  uint16_t* WordsAt(uint16_t segment) {
    const uint32_t linear = static_cast<uint32_t>(segment) * 16;
    Expose(linear, SEGMENT_BYTES);
    return reinterpret_cast<uint16_t*>(base_ + linear);
  }
  // The raw storage, page aligned and STORAGE_BYTES long; linear address n is byte n. The
  // bytes at A0000h-AFFFFh in it are not the planes.
  uint8_t* Base() {
    Expose(0, STORAGE_BYTES);
    return base_;
  }

 private:
  static constexpr uint32_t PAGE_BYTES = 4096;
  static constexpr uint32_t SEGMENT_BYTES = 0x10000;

  struct FreeStorage {
    void operator()(void* p) const;
  };
  // A block operation's run of plain storage shorter than this leaves the pages to the faults
  // of its stores.
  static constexpr uint32_t MADE_RUN_BYTES = 3 * PAGE_BYTES;
  static constexpr uint32_t STORAGE_PAGES = STORAGE_BYTES / PAGE_BYTES;

  static bool InDisplayWindow(uint32_t linear) {
    return linear >= DISPLAY_START && linear < DISPLAY_END;
  }
  bool RoutedToDisplay(uint32_t linear) const {
    return display_ != nullptr && InDisplayWindow(linear);
  }
  // How many of `count` bytes from `a` on lie at climbing linear addresses on one side of the
  // display window's edges: no offset wrap, no 1 MB wrap, no window edge inside.
  static uint32_t Run(FarAddress a, uint32_t count) {
    const uint32_t linear = Linear(a);
    uint32_t n = count < SEGMENT_BYTES - a.offset ? count : SEGMENT_BYTES - a.offset;
    if (n > SPACE_BYTES - linear) n = SPACE_BYTES - linear;
    const uint32_t edge = linear < DISPLAY_START ? DISPLAY_START
                          : linear < DISPLAY_END ? DISPLAY_END
                                                 : SPACE_BYTES;
    return n < edge - linear ? n : edge - linear;
  }
  // The byte paths to plain storage in the stretch that holds pages whose fill is still to be
  // stored.
  [[gnu::noinline]] uint8_t ReadPending(uint32_t linear);
  [[gnu::noinline]] void WritePending(uint32_t linear, uint8_t value);
  void UpdateSpecialRange();

  // A word fill of whole pages that no pointer handed out reaches is only noted, page by page,
  // and stored when something first reaches such a page: the mode set's fill of the 32 KB text
  // buffer, of which a program that draws in graphics mode never looks at a byte, then costs
  // no pages at all. Every path to the storage calls Reach for the bytes it is about to read or
  // write, so it finds them as the fill left them.
  void Reach(uint32_t linear, uint32_t count) {
    if (linear < pending_end_ * PAGE_BYTES && linear + count > pending_first_ * PAGE_BYTES)
      StorePendingFills(linear, count);
  }
  void StorePendingFills(uint32_t linear, uint32_t count);
  // A pointer into the storage that outlives the call (WordsAt, Base) reads and writes past
  // every path: the bytes it reaches are stored now, and no later fill of them is deferred.
  void Expose(uint32_t linear, uint32_t count) {
    if (linear < exposed_start_) exposed_start_ = linear;
    if (linear + count > exposed_end_) exposed_end_ = linear + count;
    Reach(linear, count);
  }
  // The word pattern `first`, `second`, ... over `count` bytes of plain storage from `linear`.
  void FillPattern(uint32_t linear, uint32_t count, uint8_t first, uint8_t second);
  void StorePattern(uint32_t linear, uint32_t count, uint8_t first, uint8_t second);

  void MoveRun(uint32_t from, uint32_t to, uint32_t count);
  // FillBytes of a range that wraps or crosses an edge, run by run; kept out of line so that
  // the short fills inside the window stay cheap.
  [[gnu::noinline]] void FillRuns(FarAddress to, uint8_t value, uint16_t count);
  void FillRun(uint32_t to, uint8_t value, uint32_t count) {
    if (RoutedToDisplay(to)) {
      display_->FillDisplay(static_cast<uint16_t>(to - DISPLAY_START), value, count);
    } else {
      Reach(to, count);
      MakePages(to, count);
      memset(base_ + to, value, count);
    }
  }
  // Before a block operation writes `count` bytes of plain storage from `linear` on: when the
  // run covers several pages that the host has not yet been asked for, they are made in one
  // call, rather than by a fault on the first store into each, which takes about twice as
  // long. The contents stay as they are.
  void MakePages(uint32_t linear, uint32_t count) {
    if (count >= MADE_RUN_BYTES) MakeRunPages(linear, count);
  }
  void MakeRunPages(uint32_t linear, uint32_t count);

  // Zeroed on allocation: the host hands out fresh pages already clear, so the megabyte costs
  // nothing until it is touched. A mapping of its own, so that no allocator's record of it
  // takes a page beside it.
  std::unique_ptr<void, FreeStorage> allocation_;
  uint8_t* base_;
  // The pages that MakePages has had made, a bit each.
  uint64_t made_[(STORAGE_PAGES + 63) / 64] = {};
  DisplayWindow* display_ = nullptr;
  // Where ReadLinear and WriteLinear leave the plain path: the display window once it is
  // attached, widened to every page with a fill still to store. Empty: no byte.
  uint32_t special_start_ = 0;
  uint32_t special_bytes_ = 0;
  // The pages whose fill is still to be stored, a bit each, with the fill's two bytes (the one
  // at the page's first byte low), and their count; pending_first_ to pending_end_ holds them,
  // and both are 0 while there are none.
  uint64_t pending_[(STORAGE_PAGES + 63) / 64] = {};
  uint16_t pending_pattern_[STORAGE_PAGES] = {};
  uint32_t pending_pages_ = 0;
  uint32_t pending_first_ = 0;
  uint32_t pending_end_ = 0;
  // The stretch that pointers handed out may reach; empty while exposed_end_ is 0.
  uint32_t exposed_start_ = STORAGE_BYTES;
  uint32_t exposed_end_ = 0;
  uint16_t own_data_segment_ = 0;
  // A byte of the otherwise unused area below DOS's data, standing for the library's static.
  FarAddress scratch_byte_ = {0x0070, 0x0000};
};

}  // namespace kra
