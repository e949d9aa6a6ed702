// SPDX-License-Identifier: MIT
#include "tools/image/image_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "codec/plane_words.h"

namespace kra::image {

std::optional<Variant> VariantFromPath(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() < 5) return std::nullopt;  // a base name of at least one character
  std::string ext;
  for (char c : name.substr(name.size() - 4)) {
    ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (ext == ".kra") return Variant::EGA;
  if (ext == ".kro") return Variant::VGA;
  return std::nullopt;
}

const char* VariantName(Variant v) { return v == Variant::EGA ? "EGA" : "VGA"; }

namespace {

inline uint16_t WordAt(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

}  // namespace

FileAnalysis AnalyzeImageFile(const std::vector<uint8_t>& file, Variant variant) {
  FileAnalysis a;
  a.variant = variant;
  a.file_bytes = static_cast<uint32_t>(file.size());
  const uint32_t size = a.file_bytes;
  std::copy_n(file.begin(), std::min<size_t>(size, PALETTE_BLOCK_BYTES), a.palette.begin());
  if (size < PALETTE_BLOCK_BYTES) {
    a.damage = Damage::SHORT_PALETTE;
    a.damage_offset = size;
    return a;
  }

  const uint32_t n = PlaneWordCount(variant);
  const uint8_t* const bytes = file.data();
  uint32_t pos = PALETTE_BLOCK_BYTES;
  // The first damage found is the one reported. An overflowing stream still has its end mark,
  // so the walk goes on after it, as the decoder does; a file that runs out ends the walk.
  auto note = [&](Damage d, int plane, uint32_t offset, bool in_run_mark) {
    if (a.damage != Damage::NONE) return;
    a.damage = d;
    a.damage_plane = plane;
    a.damage_offset = offset;
    a.damage_in_run_mark = in_run_mark;
  };
  // A stream word needs two bytes; a single one left at the end is a broken word, not a short
  // stream, and is reported as such.
  // (`at` is passed rather than `pos` taken by reference, which would keep `pos` in memory.)
  auto missing_word = [&](int plane, bool in_run_mark, uint32_t at) {
    note(at + 1 == size ? Damage::ODD_BYTE : Damage::ENDS_EARLY, plane, at, in_run_mark);
    return a;
  };

  for (int p = 0; p < 4; ++p) {
    PlaneStreamInfo& s = a.planes[p];
    s.reached = true;
    s.offset = pos;
    // The counts in locals, which stay in registers through the walk (the stores through `s`
    // would otherwise be read back for every word), kept in `s` when the walk leaves the plane.
    uint32_t words = 0, literals = 0, zero_runs = 0, ones_runs = 0, plane_words = 0;
    bool ran_out = false, in_run_mark = false;
    for (;;) {
      if (pos + 2 > size) {
        ran_out = true;
        break;
      }
      const uint32_t word_offset = pos;
      const uint16_t w = WordAt(bytes, pos);
      pos += 2;
      ++words;
      if (w == PLANE_END_MARK) {
        s.complete = true;
        break;
      }
      uint32_t given = 1;
      if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) {
        if (pos + 2 > size) {
          ran_out = in_run_mark = true;
          break;
        }
        given = WordAt(bytes, pos);
        pos += 2;
        ++words;
        ++(w == ZERO_RUN_MARK ? zero_runs : ones_runs);
      } else {
        ++literals;
      }
      if (plane_words <= n && plane_words + given > n) {
        note(Damage::PLANE_OVERFLOW, p, word_offset, false);
      }
      plane_words += given;
    }
    s.words = words;
    s.literals = literals;
    s.zero_runs = zero_runs;
    s.ones_runs = ones_runs;
    s.plane_words = plane_words;
    if (ran_out) return missing_word(p, in_run_mark, pos);
  }
  a.trailing_bytes = size - pos;
  return a;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[7];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* DamageKind(Damage d) {
  switch (d) {
    case Damage::NONE: return "none";
    case Damage::SHORT_PALETTE: return "short_palette";
    case Damage::ENDS_EARLY: return "ends_early";
    case Damage::PLANE_OVERFLOW: return "plane_overflow";
    case Damage::ODD_BYTE: return "odd_byte";
  }
  return "none";
}

std::string DescribeDamage(const FileAnalysis& a) {
  const std::string at = " at byte offset " + std::to_string(a.damage_offset);
  const std::string plane = "plane " + std::to_string(a.damage_plane);
  switch (a.damage) {
    case Damage::NONE: return "";
    case Damage::SHORT_PALETTE: return "the file ends" + at + ", inside the 48-byte palette block";
    case Damage::ENDS_EARLY:
      return plane + " ends" + at +
             (a.damage_in_run_mark ? ", between a run mark and its count"
                                   : ", before its end mark");
    case Damage::PLANE_OVERFLOW:
      return plane + " gives more than " + std::to_string(PlaneWordCount(a.variant)) +
             " words: the stream word" + at + " goes past the end of the plane";
    case Damage::ODD_BYTE:
      return plane + " has a lone trailing byte" + at + " where a stream word should be";
  }
  return "";
}

namespace {

// Plane words are cleared by copying them from this block of zeros: a single block copy, where
// a loop storing word after word would be checked word by word in the sanitizer build, in
// which the fuzz targets decode screen after screen.
constexpr uint16_t ZERO_WORDS[VGA_PLANE_WORDS + 1] = {};

}  // namespace

Screen::Screen(Variant v) : variant(v) {
  for (auto& plane : planes) plane.assign(ZERO_WORDS, ZERO_WORDS + PlaneWordCount(v));
}

namespace {

// Keeps each finished plane and clears the decoder's plane buffer behind it, so that whatever
// the decoder stores of an unfinished plane stands on zeros rather than on the plane before.
class ScreenSink final : public PlaneSink {
 public:
  ScreenSink(Screen& screen, std::vector<uint16_t>& buffer) : screen_(screen), buffer_(buffer) {}
  void PlaneDone(uint16_t plane, PlaneWords words) override {
    auto& out = screen_.planes[plane & 3];
    std::copy_n(words.Data(), out.size(), out.begin());
    std::copy_n(ZERO_WORDS, buffer_.size(), buffer_.begin());
  }

 private:
  Screen& screen_;
  std::vector<uint16_t>& buffer_;
};

// Decodes `file` onto `screen`, a cleared screen of its variant.
void DecodeOnto(const std::vector<uint8_t>& file, Screen& screen) {
  std::copy_n(file.begin(), std::min<size_t>(file.size(), PALETTE_BLOCK_BYTES),
              screen.palette.begin());
  if (file.size() <= PALETTE_BLOCK_BYTES) return;

  const uint16_t n = PlaneWordCount(screen.variant);
  std::vector<uint16_t> plane(ZERO_WORDS, ZERO_WORDS + n + 1u);
  ScreenSink sink(screen, plane);
  // The whole file is in memory already: decoded from there, without a read buffer.
  DecodeReport report =
      DecodeImageInMemory(file.data(), file.size(), PlaneWords(plane.data()), n, sink);
  if (report.status != DecodeStatus::COMPLETE && report.planes_done < 4) {
    auto& partial = screen.planes[report.planes_done];
    std::copy_n(plane.begin(), n, partial.begin());
  }
}

}  // namespace

Screen DecodeImageFile(const std::vector<uint8_t>& file, Variant variant) {
  Screen screen(variant);
  DecodeOnto(file, screen);
  return screen;
}

void DecodeImageFile(const std::vector<uint8_t>& file, Variant variant, Screen& screen) {
  screen.variant = variant;
  screen.palette.fill(0);
  for (auto& words : screen.planes) words.assign(ZERO_WORDS, ZERO_WORDS + PlaneWordCount(variant));
  DecodeOnto(file, screen);
}

std::vector<uint8_t> EncodeImageFile(const Screen& screen) {
  const uint16_t n = PlaneWordCount(screen.variant);
  std::vector<uint8_t> file(screen.palette.begin(), screen.palette.end());
  std::vector<uint16_t> plane(n);
  std::vector<uint16_t> coded(n + 1u);
  for (const auto& words : screen.planes) {
    // The encoder substitutes mark values in place; it works on a copy.
    std::copy_n(words.begin(), n, plane.begin());
    const uint16_t k = EncodePlane(PlaneWords(plane.data()), PlaneWords(coded.data()), n);
    for (uint16_t i = 0; i < k; ++i) {
      file.push_back(static_cast<uint8_t>(coded[i] & 0xFF));
      file.push_back(static_cast<uint8_t>(coded[i] >> 8));
    }
  }
  return file;
}

}  // namespace kra::image
