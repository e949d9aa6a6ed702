// SPDX-License-Identifier: MIT
#include "tools/import/quantiser.h"

#include <libimagequant.h>

#include <vector>

#include "lowlevel/host/library_functions.h"
#include "tools/image/palette_choice.h"

namespace kra::image {

namespace {

// The quantiser brings a threading run time with it, which would load at every start of the
// tool if it were linked; it is looked up by name instead.
// A list of names laid out as a table, which the formatter would pour into one ragged line.
// clang-format off
#define KRA_QUANTISER_FUNCTIONS(X)                                                       \
  X(liq_attr_create) X(liq_attr_destroy) X(liq_set_max_colors) X(liq_set_speed)         \
  X(liq_image_create_rgba) X(liq_image_destroy) X(liq_image_quantize) X(liq_get_palette) \
  X(liq_result_destroy)
// clang-format on

KRA_FUNCTION_TABLE(QuantiserLibrary, KRA_QUANTISER_FUNCTIONS);

struct QuantiserFunctions : QuantiserLibrary {
  // The threading run time's limit for the calling thread, when the quantiser brings one.
  void (*omp_set_num_threads)(int) = nullptr;
};

const QuantiserFunctions* LoadQuantiser(std::string& why) {
  static QuantiserFunctions functions;
  static LibraryFailure failure;
  static const bool loaded = [] {
    std::vector<FunctionSlot> slots = functions.Slots();
    slots.push_back(FunctionSlot{"omp_set_num_threads",
                                 reinterpret_cast<void**>(&functions.omp_set_num_threads), true});
    return LoadFunctions(KRA_QUANTISER_LIBRARY, slots, failure);
  }();
  if (!loaded) why = "cannot load the colour quantiser: " + failure.Text();
  return loaded ? &functions : nullptr;
}

// Everything the quantiser hands out, released on every path.
struct Session {
  const QuantiserFunctions& f;
  liq_attr* attr = nullptr;
  liq_image* image = nullptr;
  liq_result* result = nullptr;
  ~Session() {
    if (result) f.liq_result_destroy(result);
    if (image) f.liq_image_destroy(image);
    if (attr) f.liq_attr_destroy(attr);
  }
};

}  // namespace

bool QuantiserAvailable(std::string& error) { return LoadQuantiser(error) != nullptr; }

bool ChooseColours(const RgbPicture& picture, Variant variant, bool dithered, Colours& colours,
                   std::string& error) {
  const QuantiserFunctions* f = LoadQuantiser(error);
  if (f == nullptr) return false;
  // One thread: for a picture of one screen the threading run time's start-up and its threads
  // spinning between parallel steps cost far more than they share out (a 640x480 photograph
  // took 7 times as long on 15 busy cores), and a batch runs pictures in parallel anyway.
  if (f->omp_set_num_threads != nullptr) f->omp_set_num_threads(1);
  std::vector<liq_color> rgba(picture.pixels.size());
  for (size_t i = 0; i < rgba.size(); ++i) {
    const Rgb& c = picture.pixels[i];
    rgba[i] = liq_color{c.r, c.g, c.b, 255};
  }
  Session s{*f};
  s.attr = f->liq_attr_create();
  if (s.attr == nullptr || f->liq_set_max_colors(s.attr, 16) != LIQ_OK) {
    error = "the colour quantiser cannot start";
    return false;
  }
  s.image = f->liq_image_create_rgba(s.attr, rgba.data(), picture.width, picture.height, 0);
  if (s.image == nullptr) {
    error = "the colour quantiser does not take the picture";
    return false;
  }
  if (f->liq_image_quantize(s.image, s.attr, &s.result) != LIQ_OK) {
    error = "the colour quantiser failed";
    return false;
  }
  const liq_palette* found = f->liq_get_palette(s.result);
  std::vector<Rgb> proposed;
  for (unsigned i = 0; i < found->count && i < 16; ++i) {
    proposed.push_back(Rgb{found->entries[i].r, found->entries[i].g, found->entries[i].b});
  }
  colours = SettleColours(picture, variant, proposed, dithered);
  return true;
}

}  // namespace kra::image
