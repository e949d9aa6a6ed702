// SPDX-License-Identifier: MIT
#include "lowlevel/host/adapter_model.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace kra {

namespace {

// The EGA BIOS's 16-colour palette: colour numbers 0-7 as the low-intensity colours (6 as
// brown, 14h, not dark yellow), 8-15 as their bright forms.
constexpr uint8_t STANDARD_PALETTE[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                          0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

constexpr uint16_t ATTRIBUTE_PORT = 0x3C0;
constexpr uint16_t ATTRIBUTE_READ_PORT = 0x3C1;
constexpr uint16_t DAC_READ_INDEX_PORT = 0x3C7;
constexpr uint16_t DAC_WRITE_INDEX_PORT = 0x3C8;
constexpr uint16_t DAC_DATA_PORT = 0x3C9;
constexpr uint16_t INPUT_STATUS_PORT = 0x3DA;

constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t TEXT_SEGMENT = 0xB800;

// An EGA colour value (rgbRGB) as 6-bit DAC channels: a primary bit gives 2/3 of full
// intensity, a secondary bit 1/3.
DacEntry EgaColourAsDac(uint8_t v) {
  auto channel = [v](int primary_bit, int secondary_bit) {
    return static_cast<uint8_t>(((v >> primary_bit) & 1) * 42 + ((v >> secondary_bit) & 1) * 21);
  };
  return {channel(2, 5), channel(1, 4), channel(0, 3)};
}

uint8_t Widen6To8(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// memset for the short stretches that a picture's runs make (a handful of bytes of one line),
// with a few overlapping stores instead of a library call per plane.
[[gnu::always_inline]] inline void FillPlaneBytes(uint8_t* p, uint8_t value, uint32_t count) {
  if (count > 16) {
    memset(p, value, count);
  } else if (count >= 8) {
    const uint64_t pattern = value * 0x0101010101010101ull;
    memcpy(p, &pattern, 8);
    memcpy(p + count - 8, &pattern, 8);
  } else if (count >= 4) {
    const uint32_t pattern = value * 0x01010101u;
    memcpy(p, &pattern, 4);
    memcpy(p + count - 4, &pattern, 4);
  } else if (count > 0) {
    p[0] = value;
    p[count / 2] = value;
    p[count - 1] = value;
  }
}

}  // namespace

void AdapterModel::FreePlanes::operator()(uint8_t* p) const { munmap(p, 4 * PLANE_BYTES); }

namespace {
// A mapping of their own, page aligned: no allocator's record beside the first plane takes a
// page of its own before the graphics mode set makes the displayed part's pages in one call.
uint8_t* MapPlanes() {
  void* p = mmap(nullptr, 4 * AdapterModel::PLANE_BYTES, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}
}  // namespace

AdapterModel::AdapterModel(AdapterFlavour flavour, RealModeMemory& memory)
    : flavour_(flavour), memory_(memory), plane_memory_(MapPlanes()) {
  if (!plane_memory_) throw std::bad_alloc();
  for (int k = 0; k < 4; ++k) planes_[k] = plane_memory_.get() + k * PLANE_BYTES;
  SetMode(MODE_TEXT_80X25);
}

int AdapterModel::Width() const { return IsGraphicsMode() ? 640 : 0; }

int AdapterModel::Height() const {
  if (mode_ == MODE_EGA_640X350) return 350;
  if (mode_ == MODE_VGA_640X480) return 480;
  return 0;
}

uint8_t AdapterModel::PixelAt(int x, int y) const {
  const uint32_t offset = static_cast<uint32_t>(y) * 80 + static_cast<uint32_t>(x) / 8;
  if (x < 0 || y < 0 || offset >= PLANE_BYTES) return 0;
  const int bit = 7 - (x & 7);
  uint8_t colour = 0;
  for (int k = 0; k < 4; ++k)
    colour |= static_cast<uint8_t>(((planes_[k][offset] >> bit) & 1) << k);
  return colour;
}

Rgb AdapterModel::ColourOf(uint8_t colour_number) const {
  const uint8_t value = attribute_[colour_number & 0x0F];
  if (IsVga()) {
    // Colour select bits 2-3 supply DAC index bits 6-7 in the 16-colour modes; with mode
    // control bit 7 set, its bits 0-1 replace palette bits 4-5 too (sixteen pages of 16).
    const uint8_t select = attribute_[ATTR_COLOUR_SELECT];
    const uint8_t index = static_cast<uint8_t>((attribute_[ATTR_MODE_CONTROL] & 0x80)
                                                   ? ((select & 0x0F) << 4) | (value & 0x0F)
                                                   : ((select & 0x0C) << 4) | (value & 0x3F));
    const DacEntry& e = dac_[index];
    return {Widen6To8(e.red), Widen6To8(e.green), Widen6To8(e.blue)};
  }
  auto channel = [value](int primary_bit, int secondary_bit) {
    return static_cast<uint8_t>(((value >> primary_bit) & 1) * 0xAA +
                                ((value >> secondary_bit) & 1) * 0x55);
  };
  return {channel(2, 5), channel(1, 4), channel(0, 3)};
}

uint8_t AdapterModel::ReadDisplay(uint16_t offset) { return planes_[ReadMapSelect()][offset]; }

void AdapterModel::WriteDisplay(uint16_t offset, uint8_t value) {
  // Write mode 0 with every bit enabled and no set/reset: the byte goes unchanged into each
  // plane that the map mask enables, and nowhere when the mask is 0.
  Dirty(offset + 1u);
  for (unsigned mask = MapMask(); mask != 0; mask &= mask - 1)
    planes_[__builtin_ctz(mask)][offset] = value;
}

void AdapterModel::ReadDisplayBlock(uint16_t offset, uint8_t* bytes, uint32_t count) {
  memcpy(bytes, planes_[ReadMapSelect()] + offset, count);
}

void AdapterModel::WriteDisplayBlock(uint16_t offset, const uint8_t* bytes, uint32_t count) {
  const uint8_t mask = MapMask();
  Dirty(offset + count);
  for (int k = 0; k < 4; ++k) {
    if (mask & (1 << k)) memcpy(planes_[k] + offset, bytes, count);
  }
}

void AdapterModel::FillDisplay(uint16_t offset, uint8_t value, uint32_t count) {
  // Zeros at and past dirty_end_ are there already: a clear of a screen that nothing has drawn
  // on yet costs nothing.
  if (value == 0) {
    if (offset >= dirty_end_) return;
    if (offset + count > dirty_end_) count = dirty_end_ - offset;
    // A clear of every plane from the start leaves nothing drawn: a later clear, or the mode
    // set's, has nothing to do.
    if (offset == 0 && count == dirty_end_ && MapMask() == 0x0F) {
      ClearPlanes();
      return;
    }
  }
  Dirty(offset + count);
  // Only the enabled planes, lowest first: usually just one.
  for (unsigned mask = MapMask(); mask != 0; mask &= mask - 1) {
    FillPlaneBytes(planes_[__builtin_ctz(mask)] + offset, value, count);
  }
}

void AdapterModel::ClearPlanes() {
  for (uint8_t* plane : planes_) memset(plane, 0, dirty_end_);
  dirty_end_ = 0;
}

// A graphics program draws its whole screen: the pages of the displayed part of each plane are
// made in one call for each plane, rather than on the first store into each, a fault apiece,
// which takes about twice as long. Where the host cannot, the faults make them as before.
void AdapterModel::MapDisplayedPlanes(uint32_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (uint8_t* plane : planes_) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(plane);
    const uintptr_t end = (start + bytes + page - 1) & ~(page - 1);
    madvise(plane, end - start, MADV_POPULATE_WRITE);
  }
#else
  (void)bytes;
#endif
}

void AdapterModel::WriteAttribute(uint8_t index, uint8_t value) {
  if (index >= ATTR_REGISTERS) return;
  // The palette registers are six bits wide.
  attribute_[index] = index < PALETTE_REGISTERS ? static_cast<uint8_t>(value & 0x3F) : value;
}

void AdapterModel::OutByte(uint16_t port, uint8_t value) {
  switch (port) {
    case SEQUENCER_INDEX_PORT: sequencer_index_ = value; break;
    case SEQUENCER_DATA_PORT:
      if (sequencer_index_ < SEQUENCER_REGISTERS) sequencer_[sequencer_index_] = value;
      break;
    case GRAPHICS_INDEX_PORT: graphics_index_ = value; break;
    case GRAPHICS_DATA_PORT:
      if (graphics_index_ < GRAPHICS_REGISTERS) graphics_[graphics_index_] = value;
      break;
    case ATTRIBUTE_PORT:
      if (attribute_expects_data_) {
        WriteAttribute(attribute_index_, value);
      } else {
        attribute_index_ = value & 0x1F;
      }
      attribute_expects_data_ = !attribute_expects_data_;
      break;
    case DAC_READ_INDEX_PORT:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      break;
    case DAC_WRITE_INDEX_PORT:
      dac_write_index_ = value;
      dac_write_component_ = 0;
      break;
    case DAC_DATA_PORT: {
      if (!IsVga()) break;
      DacEntry& e = dac_[dac_write_index_];
      uint8_t* channels[3] = {&e.red, &e.green, &e.blue};
      *channels[dac_write_component_] = value & 0x3F;
      if (++dac_write_component_ == 3) {
        dac_write_component_ = 0;
        ++dac_write_index_;
      }
      break;
    }
    default: break;
  }
}

uint8_t AdapterModel::InByte(uint16_t port) {
  if (port == INPUT_STATUS_PORT) {
    // Reading input status resets the attribute controller's flip-flop to "index".
    attribute_expects_data_ = false;
    input_status_ ^= 0x09;
    return input_status_;
  }
  // The EGA's registers are write-only.
  if (!IsVga()) return 0xFF;
  switch (port) {
    case SEQUENCER_INDEX_PORT: return sequencer_index_;
    case SEQUENCER_DATA_PORT:
      return sequencer_index_ < SEQUENCER_REGISTERS ? sequencer_[sequencer_index_] : 0xFF;
    case GRAPHICS_INDEX_PORT: return graphics_index_;
    case GRAPHICS_DATA_PORT:
      return graphics_index_ < GRAPHICS_REGISTERS ? graphics_[graphics_index_] : 0xFF;
    case ATTRIBUTE_PORT: return attribute_index_;
    case ATTRIBUTE_READ_PORT:
      return attribute_index_ < ATTR_REGISTERS ? attribute_[attribute_index_] : 0xFF;
    case DAC_WRITE_INDEX_PORT: return dac_write_index_;
    case DAC_DATA_PORT: {
      const DacEntry& e = dac_[dac_read_index_];
      const uint8_t channels[3] = {e.red, e.green, e.blue};
      const uint8_t v = channels[dac_read_component_];
      if (++dac_read_component_ == 3) {
        dac_read_component_ = 0;
        ++dac_read_index_;
      }
      return v;
    }
    default: return 0xFF;
  }
}

void AdapterModel::LoadStandardPalette(bool graphics) {
  for (int i = 0; i < PALETTE_REGISTERS; ++i) attribute_[i] = STANDARD_PALETTE[i];
  attribute_[ATTR_MODE_CONTROL] = graphics ? 0x01 : 0x0C;
  attribute_[ATTR_OVERSCAN] = 0;
  attribute_[ATTR_PLANE_ENABLE] = 0x0F;
  attribute_[ATTR_PIXEL_PANNING] = 0;
  attribute_[ATTR_COLOUR_SELECT] = 0;
  if (IsVga()) {
    // The 16-colour modes load the 64 EGA colours into DAC 0-63, so that a palette register
    // value shows the same colour as on an EGA.
    for (int i = 0; i < DAC_ENTRIES; ++i) {
      dac_[i] = i < 64 ? EgaColourAsDac(static_cast<uint8_t>(i)) : DacEntry{0, 0, 0};
    }
  }
}

void AdapterModel::SetModeBiosData(uint8_t mode) {
  const bool text = mode == MODE_TEXT_80X25;
  auto poke_word = [this](uint16_t offset, uint16_t v) {
    Poke(BIOS_DATA_SEGMENT, offset, static_cast<uint8_t>(v & 0xFF));
    Poke(BIOS_DATA_SEGMENT, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(v >> 8));
  };
  Poke(BIOS_DATA_SEGMENT, 0x49, mode);
  poke_word(0x4A, 80);  // columns
  poke_word(0x4C, text ? 0x1000 : (mode == MODE_EGA_640X350 ? 0x8000 : 0xA000));
  poke_word(0x4E, 0);  // page start
  for (uint16_t page = 0; page < 8; ++page) poke_word(static_cast<uint16_t>(0x50 + 2 * page), 0);
  poke_word(0x60, text ? 0x0607 : 0);  // cursor shape
  Poke(BIOS_DATA_SEGMENT, 0x62, 0);
  poke_word(0x63, 0x3D4);  // CRT controller base port
  const uint8_t char_height = mode == MODE_VGA_640X480 || (text && IsVga()) ? 16 : 14;
  Poke(BIOS_DATA_SEGMENT, 0x84, mode == MODE_VGA_640X480 ? 29 : 24);  // rows - 1
  poke_word(0x85, char_height);
}

void AdapterModel::SetMode(uint8_t al) {
  const uint8_t mode = al & 0x7F;
  const bool keep_memory = (al & 0x80) != 0;
  // Modes that the adapter lacks are ignored, as the EGA BIOS ignores mode 12h.
  if (mode != MODE_TEXT_80X25 && mode != MODE_EGA_640X350 &&
      !(mode == MODE_VGA_640X480 && IsVga())) {
    return;
  }
  mode_ = mode;
  const bool graphics = mode != MODE_TEXT_80X25;
  if (graphics && !planes_mapped_) {
    MapDisplayedPlanes(80u * static_cast<uint32_t>(Height()));
    planes_mapped_ = true;
  }
  if (!keep_memory) {
    ClearPlanes();
    // The text screen's 16 K cells: a blank in light grey on black.
    if (!graphics) memory_.FillWords({TEXT_SEGMENT, 0}, 0x0720, 0x4000);
  }
  sequencer_index_ = 0;
  for (auto& r : sequencer_) r = 0;
  sequencer_[SEQUENCER_MAP_MASK] = 0x0F;
  graphics_index_ = 0;
  for (auto& r : graphics_) r = 0;
  graphics_[8] = 0xFF;  // bit mask: every bit from the CPU
  attribute_expects_data_ = false;
  LoadStandardPalette(graphics);
  SetModeBiosData(mode);
}

void AdapterModel::PaletteFunction(InterruptRegisters& regs) {
  const uint8_t al = regs.ax & 0xFF;
  const uint8_t bl = regs.bx & 0xFF;
  const uint8_t bh = regs.bx >> 8;
  auto buffer = [&regs](uint32_t k) {
    return FarAddress{regs.es, static_cast<uint16_t>(regs.dx + k)};
  };
  switch (al) {
    case 0x00:  // set one attribute register: BL index, BH value
      WriteAttribute(bl, bh);
      break;
    case 0x01:  // set overscan: BH
      attribute_[ATTR_OVERSCAN] = bh;
      break;
    case 0x02:  // set all: 16 palette registers and overscan from ES:DX
      for (int i = 0; i < PALETTE_REGISTERS; ++i) {
        WriteAttribute(static_cast<uint8_t>(i), memory_.ReadByte(buffer(i)));
      }
      attribute_[ATTR_OVERSCAN] = memory_.ReadByte(buffer(16));
      break;
    case 0x07:  // read one attribute register into BH (VGA)
      if (IsVga() && bl < ATTR_REGISTERS)
        regs.bx = static_cast<uint16_t>((attribute_[bl] << 8) | bl);
      break;
    case 0x08:  // read overscan into BH (VGA)
      if (IsVga()) regs.bx = static_cast<uint16_t>((attribute_[ATTR_OVERSCAN] << 8) | bl);
      break;
    case 0x09:  // read all 17 into ES:DX (VGA; the EGA's registers cannot be read)
      if (!IsVga()) break;
      for (int i = 0; i < PALETTE_REGISTERS; ++i) memory_.WriteByte(buffer(i), attribute_[i]);
      memory_.WriteByte(buffer(16), attribute_[ATTR_OVERSCAN]);
      break;
    case 0x13:  // select colour page (VGA): BL 0 sets the paging mode BH, BL 1 the page BH
      if (!IsVga()) break;
      if (bl == 0x00) {
        attribute_[ATTR_MODE_CONTROL] =
            static_cast<uint8_t>((attribute_[ATTR_MODE_CONTROL] & 0x7F) | (bh & 1) << 7);
      } else if (bl == 0x01) {
        uint8_t& select = attribute_[ATTR_COLOUR_SELECT];
        select = (attribute_[ATTR_MODE_CONTROL] & 0x80)
                     ? static_cast<uint8_t>((select & 0xF0) | (bh & 0x0F))
                     : static_cast<uint8_t>((select & 0xF3) | (bh & 0x03) << 2);
      }
      break;
    case 0x1A:  // read colour page state (VGA): BL paging mode, BH current page
      if (IsVga()) {
        const uint8_t select = attribute_[ATTR_COLOUR_SELECT];
        const bool sixteen = (attribute_[ATTR_MODE_CONTROL] & 0x80) != 0;
        regs.bx = static_cast<uint16_t>((sixteen ? (select & 0x0F) : (select >> 2 & 0x03)) << 8 |
                                        (sixteen ? 1 : 0));
      }
      break;
    case 0x10:  // set one DAC register: BX index, DH red, CH green, CL blue
      if (IsVga() && regs.bx < DAC_ENTRIES) {
        dac_[regs.bx] = {static_cast<uint8_t>((regs.dx >> 8) & 0x3F),
                         static_cast<uint8_t>((regs.cx >> 8) & 0x3F),
                         static_cast<uint8_t>(regs.cx & 0x3F)};
      }
      break;
    case 0x12:  // set CX DAC registers from BX on, from ES:DX, three bytes each
      if (!IsVga()) break;
      for (uint32_t i = 0; i < regs.cx && regs.bx + i < DAC_ENTRIES; ++i) {
        dac_[regs.bx + i] = {static_cast<uint8_t>(memory_.ReadByte(buffer(3 * i)) & 0x3F),
                             static_cast<uint8_t>(memory_.ReadByte(buffer(3 * i + 1)) & 0x3F),
                             static_cast<uint8_t>(memory_.ReadByte(buffer(3 * i + 2)) & 0x3F)};
      }
      break;
    case 0x15:  // read one DAC register: DH red, CH green, CL blue
      if (IsVga() && regs.bx < DAC_ENTRIES) {
        const DacEntry& e = dac_[regs.bx];
        regs.dx = static_cast<uint16_t>((e.red << 8) | (regs.dx & 0xFF));
        regs.cx = static_cast<uint16_t>((e.green << 8) | e.blue);
      }
      break;
    case 0x17:  // read CX DAC registers from BX on into ES:DX
      if (!IsVga()) break;
      for (uint32_t i = 0; i < regs.cx && regs.bx + i < DAC_ENTRIES; ++i) {
        const DacEntry& e = dac_[regs.bx + i];
        memory_.WriteByte(buffer(3 * i), e.red);
        memory_.WriteByte(buffer(3 * i + 1), e.green);
        memory_.WriteByte(buffer(3 * i + 2), e.blue);
      }
      break;
    default: break;
  }
}

void AdapterModel::VideoBios(InterruptRegisters& regs) {
  switch (regs.ax >> 8) {
    case 0x00: SetMode(regs.ax & 0xFF); break;
    case 0x0F:  // current mode: AL mode, AH columns, BH page
      regs.ax = static_cast<uint16_t>((80 << 8) | mode_);
      regs.bx &= 0x00FF;
      break;
    case 0x10: PaletteFunction(regs); break;
    default: break;
  }
  // FLAGS as the processor reports them always has bit 1 set.
  regs.flags |= 0x0002;
}

}  // namespace kra
