// SPDX-License-Identifier: MIT
#pragma once
// The host model of the EGA/VGA adapter: four 64 KB bit planes behind the A000h window, the
// sequencer's map mask, the graphics controller's read map select, the attribute controller's
// 16 palette registers and overscan, the VGA's 256-entry DAC, and the video BIOS functions that
// the programs use (mode set, palette and DAC functions).
#include <stdint.h>

#include <memory>

#include "lowlevel/display_adapter.h"
#include "lowlevel/host/memory_model.h"

namespace kra {

enum class AdapterFlavour { EGA, VGA };

// Video BIOS modes that the model knows.
inline constexpr uint8_t MODE_TEXT_80X25 = 0x03;
inline constexpr uint8_t MODE_EGA_640X350 = 0x10;
inline constexpr uint8_t MODE_VGA_640X480 = 0x12;

// An 8-bit-per-channel colour as the screen shows it.
struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One DAC colour register: 6-bit red, green and blue (0 to 63).
struct DacEntry {
  uint8_t red, green, blue;
  friend bool operator==(const DacEntry&, const DacEntry&) = default;
};

class AdapterModel final : public DisplayAdapter, public DisplayWindow {
 public:
  static constexpr uint32_t PLANE_BYTES = 0x10000;
  static constexpr int PALETTE_REGISTERS = 16;
  static constexpr int DAC_ENTRIES = 256;

  // `memory` is where the BIOS functions find their ES:DX buffers and the BIOS data area. The
  // adapter starts as after power-on: text mode 03h, standard palette, planes clear.
  AdapterModel(AdapterFlavour flavour, RealModeMemory& memory);
  AdapterModel(const AdapterModel&) = delete;
  AdapterModel& operator=(const AdapterModel&) = delete;

  // DisplayAdapter
  void OutByte(uint16_t port, uint8_t value) override;
  uint8_t InByte(uint16_t port) override;
  void VideoBios(InterruptRegisters& regs) override;

  // DisplayWindow: CPU access to A000h:offset, write mode 0.
  uint8_t ReadDisplay(uint16_t offset) override;
  void WriteDisplay(uint16_t offset, uint8_t value) override;
  void ReadDisplayBlock(uint16_t offset, uint8_t* bytes, uint32_t count) override;
  void WriteDisplayBlock(uint16_t offset, const uint8_t* bytes, uint32_t count) override;
  void FillDisplay(uint16_t offset, uint8_t value, uint32_t count) override;

  // What a viewer or a test sees.
  AdapterFlavour Flavour() const { return flavour_; }
  const uint8_t* Plane(int k) const { return planes_[k & 3]; }
  uint8_t PaletteRegister(int i) const { return attribute_[i & 0x0F]; }
  uint8_t Overscan() const { return attribute_[ATTR_OVERSCAN]; }
  DacEntry Dac(int i) const { return dac_[i & 0xFF]; }
  uint8_t Mode() const { return mode_; }
  bool IsGraphicsMode() const { return mode_ == MODE_EGA_640X350 || mode_ == MODE_VGA_640X480; }
  // Pixel size of the graphics mode; 0 by 0 in text mode.
  int Width() const;
  int Height() const;
  uint8_t MapMask() const { return sequencer_[SEQUENCER_MAP_MASK] & 0x0F; }
  uint8_t ReadMapSelect() const { return graphics_[GRAPHICS_READ_MAP_SELECT] & 0x03; }
  // The colour number (0-15) of a pixel of the 640-pixel-wide planar screen.
  uint8_t PixelAt(int x, int y) const;
  // The colour that the screen shows for a colour number. VGA: the palette register selects a
  // DAC entry (with the colour select register supplying the upper index bits), whose 6-bit
  // channels widen to 8 bits. EGA: the palette register's value is the
  // colour itself, bits 0-2 the primary blue, green, red (2/3 intensity) and bits 3-5 the
  // secondary ones (1/3).
  Rgb ColourOf(uint8_t colour_number) const;

  // Test set-up: plane contents without going through the map mask.
  uint8_t* MutablePlane(int k) {
    dirty_end_ = PLANE_BYTES;
    return planes_[k & 3];
  }

 private:
  // Attribute controller register indexes: 00h-0Fh palette, then these.
  static constexpr uint8_t ATTR_MODE_CONTROL = 0x10;
  static constexpr uint8_t ATTR_OVERSCAN = 0x11;
  static constexpr uint8_t ATTR_PLANE_ENABLE = 0x12;
  static constexpr uint8_t ATTR_PIXEL_PANNING = 0x13;
  static constexpr uint8_t ATTR_COLOUR_SELECT = 0x14;
  static constexpr int ATTR_REGISTERS = 0x15;
  static constexpr int SEQUENCER_REGISTERS = 5;
  static constexpr int GRAPHICS_REGISTERS = 9;

  bool IsVga() const { return flavour_ == AdapterFlavour::VGA; }
  void SetMode(uint8_t al);
  void LoadStandardPalette(bool graphics);
  void WriteAttribute(uint8_t index, uint8_t value);
  void SetModeBiosData(uint8_t mode);
  void ClearPlanes();
  void MapDisplayedPlanes(uint32_t bytes);
  void Dirty(uint32_t end) {
    if (end > dirty_end_) dirty_end_ = end;
  }
  void PaletteFunction(InterruptRegisters& regs);
  uint8_t Peek(uint16_t segment, uint16_t offset) { return memory_.ReadByte({segment, offset}); }
  void Poke(uint16_t segment, uint16_t offset, uint8_t v) {
    memory_.WriteByte({segment, offset}, v);
  }

  AdapterFlavour flavour_;
  RealModeMemory& memory_;
  struct FreePlanes {
    void operator()(uint8_t* p) const;
  };
  // The four planes in one page-aligned block of zeroed memory, which the host hands out as
  // fresh pages: the parts of the planes that nothing draws on are never touched. Every plane
  // is zero at and past dirty_end_, so a mode set clears only what lies below it.
  std::unique_ptr<uint8_t, FreePlanes> plane_memory_;
  uint8_t* planes_[4];
  uint32_t dirty_end_ = 0;
  // Whether the displayed part of the planes has been given its pages (at the first graphics
  // mode set).
  bool planes_mapped_ = false;
  uint8_t mode_ = MODE_TEXT_80X25;

  // Sequencer (3C4h index, 3C5h data); index 2 is the Map Mask: which planes CPU writes reach.
  uint8_t sequencer_index_ = 0;
  uint8_t sequencer_[SEQUENCER_REGISTERS] = {};
  // Graphics controller (3CEh index, 3CFh data); index 4 is Read Map Select: which plane CPU
  // reads return.
  uint8_t graphics_index_ = 0;
  uint8_t graphics_[GRAPHICS_REGISTERS] = {};
  // Attribute controller (3C0h index and data through one flip-flop, 3C1h data read on VGA).
  uint8_t attribute_index_ = 0;
  bool attribute_expects_data_ = false;
  uint8_t attribute_[ATTR_REGISTERS] = {};
  // DAC (3C7h read index, 3C8h write index, 3C9h data, three accesses per entry). VGA only.
  DacEntry dac_[DAC_ENTRIES] = {};
  uint8_t dac_read_index_ = 0, dac_write_index_ = 0;
  int dac_read_component_ = 0, dac_write_component_ = 0;
  // Input status 1 (3DAh): retrace bits that toggle on each read, so that a wait for retrace ends.
  uint8_t input_status_ = 0;
};

}  // namespace kra
