// SPDX-License-Identifier: MIT
#pragma once
// An image file as the companion tool sees it: the variant named by the file's extension, the
// palette block, and each plane stream walked word by word so that damage can be located.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/format.h"

namespace kra::image {

enum class Variant : uint8_t { EGA, VGA };

// The variant named by a file's extension, ".kra" or ".kro" in any letter case; nothing for any
// other name, since the file itself does not record it.
std::optional<Variant> VariantFromPath(std::string_view path);

inline constexpr int SCREEN_WIDTH = 640;
inline constexpr int ScreenHeight(Variant v) { return v == Variant::EGA ? 350 : 480; }
inline constexpr uint16_t PlaneWordCount(Variant v) {
  return v == Variant::EGA ? EGA_PLANE_WORDS : VGA_PLANE_WORDS;
}
const char* VariantName(Variant v);  // "EGA" or "VGA"

using PaletteBlock = std::array<uint8_t, PALETTE_BLOCK_BYTES>;

// What can be wrong with a file, found while walking the streams forward. A file that runs out
// ends the walk; an overflowing stream does not, since its end mark still locates the next plane.
enum class Damage : uint8_t {
  NONE,
  SHORT_PALETTE,   // the file ends inside the palette block
  ENDS_EARLY,      // the file ends before a plane's end mark (or between a run mark and its count)
  PLANE_OVERFLOW,  // a stream gives more words than its plane holds
  ODD_BYTE,        // a lone byte where a stream word should be
};

struct PlaneStreamInfo {
  bool reached = false;   // the walk got to this plane's first word
  bool complete = false;  // its end mark was found
  uint32_t offset = 0;    // file offset of its first word
  uint32_t words = 0;     // K: stream words, end mark included (so far, when incomplete)
  uint32_t literals = 0;
  uint32_t zero_runs = 0;    // ZERO_RUN_MARK and its count
  uint32_t ones_runs = 0;    // ONES_RUN_MARK and its count
  uint32_t plane_words = 0;  // plane words the stream gives (literals plus run counts)
};

struct FileAnalysis {
  Variant variant = Variant::EGA;
  uint32_t file_bytes = 0;
  PaletteBlock palette{};  // zeros past the end of a short file
  std::array<PlaneStreamInfo, 4> planes{};
  Damage damage = Damage::NONE;
  int damage_plane = -1;            // 0 to 3, or -1 for the palette block
  uint32_t damage_offset = 0;       // file offset of the word (or byte) where the damage is
  bool damage_in_run_mark = false;  // ENDS_EARLY or ODD_BYTE where a run count should be
  uint32_t trailing_bytes = 0;      // bytes after the fourth end mark, which readers never read

  bool WellFormed() const { return damage == Damage::NONE; }
};

// Walks the palette block and the four streams of `file` for a file of `variant`; the first
// damage found is the one reported.
FileAnalysis AnalyzeImageFile(const std::vector<uint8_t>& file, Variant variant);

// One sentence that says what is wrong and where, e.g. "plane 2 ends at byte offset 130, before
// its end mark"; empty for a well-formed file.
std::string DescribeDamage(const FileAnalysis& analysis);

// The damage's name in `kra info --json` and the web page's description: "none",
// "short_palette", "ends_early", "plane_overflow" or "odd_byte".
const char* DamageKind(Damage damage);

// `text` as a JSON string, quotes included: quote marks and backslashes escaped, control
// characters as \u00XX.
std::string JsonString(const std::string& text);

// A screen: palette block and four planes of PlaneWordCount(variant) words, word i holding plane
// bytes 2i (low) and 2i + 1 (high).
struct Screen {
  Variant variant = Variant::EGA;
  PaletteBlock palette{};
  std::array<std::vector<uint16_t>, 4> planes;

  explicit Screen(Variant v = Variant::EGA);
};

// Decodes `file` as far as it goes. A stream that overflows is clipped at its plane's end and
// the planes after it decode as usual; the plane in which the data runs out keeps the words it
// got, and everything after them stays zero.
Screen DecodeImageFile(const std::vector<uint8_t>& file, Variant variant);
// The same onto `screen`, cleared to a screen of `variant` first; a caller that decodes file
// after file keeps one screen for them.
void DecodeImageFile(const std::vector<uint8_t>& file, Variant variant, Screen& screen);

// The file our writers produce for `screen`: the palette block and the four coded planes.
std::vector<uint8_t> EncodeImageFile(const Screen& screen);

}  // namespace kra::image
