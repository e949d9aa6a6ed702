// SPDX-License-Identifier: MIT
#pragma once
// The grabber's capture: one whole screen, palette included, into the next free numbered image
// file. Portable over the platform, so that it runs on the real machine inside the pop-up and
// on the host models in tests alike.
#include <stdint.h>

#include "codec/plane_words.h"
#include "grab/constants.h"
#include "lowlevel/platform.h"

namespace kra {

// What a capture needs beyond files and plane memory: the video BIOS colour read (through the
// resident kernel's interrupt call on DOS), the speaker, and the codec's view of a buffer block.
class CaptureDevices {
 public:
  // Issues interrupt 10h with the record; the record gets the registers as the BIOS left them.
  virtual void VideoInterrupt(InterruptRegisters& regs) = 0;
  // Sounds `hertz` until the BIOS tick count has advanced by `ticks`.
  virtual void Tone(uint16_t hertz, uint8_t ticks) = 0;
  // The words of the buffer block at `segment`:0000h.
  virtual PlaneWords Words(uint16_t segment) = 0;
  // Copies the resident kernel's shadow of the 16 palette registers and the overscan register
  // (17 bytes: what the programs last set through the video BIOS, a mode set loading the
  // default palette) to `segment`:0000h. Stands in for a colour read that stores nothing.
  virtual void CopyPaletteShadow(uint16_t segment) = 0;

 protected:
  ~CaptureDevices() = default;
};

// The program state of one grabber, kept from start-up through every capture.
struct GrabberState {
  int16_t capture_number;
  // Segments of the three buffer blocks: the palette buffer (50 bytes), the plane buffer
  // (n words) and the coded buffer (n + 1 words).
  uint16_t palette_segment;
  uint16_t plane_segment;
  uint16_t coded_segment;
  int16_t handle;
  // The colour read's record; fields that the capture does not set keep what the last call
  // left in them.
  InterruptRegisters colour_regs;
  // "KRO32767.kro" is the longest name: 3 + 5 + 4 characters.
  char name_chars[16];
  uint16_t name_length;
};

// Where the existence test's find-first puts its result: the grabber's own PSP:0080h, whose
// command tail is of no use once the grabber runs.
inline constexpr uint16_t CAPTURE_DTA_OFFSET = 0x0080;

// The highest capture number; the capture after it writes nothing and sounds the failure tone.
inline constexpr int16_t LAST_CAPTURE_NUMBER = 32767;

// Builds prefix, decimal number (1 to LAST_CAPTURE_NUMBER) and extension into the state's name.
void FormatCaptureName(const GrabberConstants& k, GrabberState& s, int16_t number);

// Runs one capture: chooses the next free name, writes palette block and the four plane
// streams, closes the file and sounds the beep, or the failure tone when the file could not be
// created, opened or fully written. In a text mode, and once the numbers are used up, it sounds
// the failure tone and does nothing else: no file, no register touched, no number used up.
// Returns true when the file was written in full.
bool CaptureSteps(Platform& p, CaptureDevices& devices, const GrabberConstants& k, GrabberState& s);

}  // namespace kra
