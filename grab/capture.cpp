// SPDX-License-Identifier: MIT
#include "grab/capture.h"

#include "grab/capture_steps.h"

namespace kra {

void FormatCaptureName(const GrabberConstants& k, GrabberState& s, int16_t number) {
  char* out = s.name_chars;
  for (uint16_t i = 0; i < k.prefix_length; ++i) *out++ = k.prefix[i];
  // The digits from the last one back, after as many places as the number has.
  uint16_t value = static_cast<uint16_t>(number);
  for (uint16_t rest = value; rest >= 10; rest /= 10) ++out;
  char* digit = ++out;
  do {
    *--digit = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint16_t i = 0; i < k.extension_length; ++i) *out++ = k.extension[i];
  s.name_length = static_cast<uint16_t>(out - s.name_chars);
}

bool CaptureSteps(Platform& p, CaptureDevices& devices, const GrabberConstants& k,
                  GrabberState& s) {
  return capture::Run(p, p.dos, p.adapter, p.memory, devices, k, s);
}

}  // namespace kra
