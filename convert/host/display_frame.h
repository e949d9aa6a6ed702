// SPDX-License-Identifier: MIT
#pragma once
// What the adapter model's display shows, as the window draws it.
#include <stdint.h>

#include "lowlevel/host/adapter_model.h"

namespace kra {

// Fills 640x350 pixels (0xRRGGBB) from the planes and the colours in force; black in text mode.
void RenderDisplay(const AdapterModel& adapter, uint32_t* pixels);

}  // namespace kra
