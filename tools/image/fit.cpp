// SPDX-License-Identifier: MIT
#include "tools/image/fit.h"

#include <algorithm>
#include <cmath>

namespace kra::image {

std::optional<Fit> FitFromName(std::string_view name) {
  if (name == "scale") return Fit::SCALE;
  if (name == "crop") return Fit::CROP;
  if (name == "pad") return Fit::PAD;
  return std::nullopt;
}

namespace {

// One output sample's weights over the input samples: a tent one output pixel wide on each
// side (at least one input pixel, so that growing interpolates linearly).
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Output samples 0 .. out_size - 1 cover input coordinates [start, start + span) evenly.
std::vector<Taps> TapsFor(int in_size, int out_size, double start, double span) {
  std::vector<Taps> taps(static_cast<size_t>(out_size));
  const double scale = span / out_size;  // input pixels per output pixel
  const double radius = std::max(1.0, scale);
  for (int o = 0; o < out_size; ++o) {
    const double centre = start + (o + 0.5) * scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - radius)) + 1);
    const int hi = std::min(in_size - 1, static_cast<int>(std::ceil(centre + radius)) - 1);
    Taps& t = taps[static_cast<size_t>(o)];
    double total = 0;
    t.first = lo;
    for (int i = lo; i <= hi; ++i) {
      const double w = std::max(0.0, 1.0 - std::abs(i - centre) / radius);
      t.weights.push_back(static_cast<float>(w));
      total += w;
    }
    if (total <= 0) {  // a sample outside the picture takes the nearest edge pixel
      t.first = std::clamp(static_cast<int>(std::lround(centre)), 0, in_size - 1);
      t.weights.assign(1, 1.0f);
      total = 1;
    }
    for (float& w : t.weights) w = static_cast<float>(w / total);
  }
  return taps;
}

// The part [x0, x0 + sw) x [y0, y0 + sh) of `in` resampled to w x h.
RgbPicture Resample(const RgbPicture& in, double x0, double y0, double sw, double sh, int w,
                    int h) {
  const std::vector<Taps> across = TapsFor(in.width, w, x0, sw);
  const std::vector<Taps> down = TapsFor(in.height, h, y0, sh);
  // Across first, into rows of floats, then down.
  std::vector<float> rows(static_cast<size_t>(in.height) * w * 3);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < w; ++x) {
      const Taps& t = across[static_cast<size_t>(x)];
      float r = 0, g = 0, b = 0;
      for (size_t i = 0; i < t.weights.size(); ++i) {
        const Rgb& c = in.At(t.first + static_cast<int>(i), y);
        r += t.weights[i] * c.r;
        g += t.weights[i] * c.g;
        b += t.weights[i] * c.b;
      }
      float* out = &rows[(static_cast<size_t>(y) * w + x) * 3];
      out[0] = r;
      out[1] = g;
      out[2] = b;
    }
  }
  RgbPicture out{w, h, std::vector<Rgb>(static_cast<size_t>(w) * h)};
  auto channel = [](float v) {
    return static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
  };
  for (int y = 0; y < h; ++y) {
    const Taps& t = down[static_cast<size_t>(y)];
    for (int x = 0; x < w; ++x) {
      float r = 0, g = 0, b = 0;
      for (size_t i = 0; i < t.weights.size(); ++i) {
        const float* in_row = &rows[((t.first + i) * w + x) * 3];
        r += t.weights[i] * in_row[0];
        g += t.weights[i] * in_row[1];
        b += t.weights[i] * in_row[2];
      }
      out.pixels[static_cast<size_t>(y) * w + x] = Rgb{channel(r), channel(g), channel(b)};
    }
  }
  return out;
}

// `part` placed with its top left at (left, top) on a black w x h picture, cut where it
// reaches past the edges.
RgbPicture Place(const RgbPicture& part, int left, int top, int w, int h) {
  RgbPicture out{w, h, std::vector<Rgb>(static_cast<size_t>(w) * h)};
  for (int y = std::max(0, top); y < std::min(h, top + part.height); ++y) {
    for (int x = std::max(0, left); x < std::min(w, left + part.width); ++x) {
      out.pixels[static_cast<size_t>(y) * w + x] = part.At(x - left, y - top);
    }
  }
  return out;
}

}  // namespace

RgbPicture FitToScreen(const RgbPicture& picture, Variant variant, Fit fit) {
  const int w = SCREEN_WIDTH, h = ScreenHeight(variant);
  if (picture.width <= 0 || picture.height <= 0)
    return RgbPicture{w, h, std::vector<Rgb>(size_t(w) * h)};
  if (fit == Fit::PAD)
    return Place(picture, (w - picture.width) / 2, (h - picture.height) / 2, w, h);

  // The picture's shape (width over height) in screen pixels: a screen pixel narrower than it
  // is tall takes more of them across for the same look.
  const double shape = static_cast<double>(picture.width) / picture.height / PixelAspect(variant);
  const double screen_shape = static_cast<double>(w) / h;
  if (fit == Fit::SCALE) {
    int sw = w, sh = h;
    if (shape > screen_shape) {
      sh = std::clamp(static_cast<int>(std::lround(w / shape)), 1, h);
    } else {
      sw = std::clamp(static_cast<int>(std::lround(h * shape)), 1, w);
    }
    const RgbPicture scaled = Resample(picture, 0, 0, picture.width, picture.height, sw, sh);
    return Place(scaled, (w - sw) / 2, (h - sh) / 2, w, h);
  }
  // Crop: the largest part of the picture with the screen's shape, from its centre.
  double part_w = picture.width, part_h = picture.height;
  if (shape > screen_shape) {
    part_w = picture.width * screen_shape / shape;
  } else {
    part_h = picture.height * shape / screen_shape;
  }
  return Resample(picture, (picture.width - part_w) / 2, (picture.height - part_h) / 2, part_w,
                  part_h, w, h);
}

}  // namespace kra::image
