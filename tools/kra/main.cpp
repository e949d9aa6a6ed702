// kra: looks at image files and converts them to and from PNG.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/image/files.h"
#include "tools/image/image_file.h"
#include "tools/image/png_convert.h"
#include "tools/kra/view.h"

namespace kra {

using namespace image;
namespace {

// Exit statuses: a damaged image file, or a PNG that cannot be read or made into one, is the
// input's fault (1); a wrong command line, an image file that cannot be read, an output that
// cannot be written, or no display is not (2).
enum Exit : int { OK = 0, BAD_INPUT = 1, CANNOT = 2 };

void Complain(const std::string& message) { std::cerr << "kra: " << message << "\n"; }

bool VariantOf(const std::string& path, Variant& variant) {
  auto found = VariantFromPath(path);
  if (!found) {
    Complain(path + ": the name must end in .kra (EGA) or .kro (VGA)");
    return false;
  }
  variant = *found;
  return true;
}

std::string Hex(uint32_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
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

void PrintText(const std::string& path, const FileAnalysis& a) {
  std::ostringstream out;
  const Variant v = a.variant;
  out << "file: " << path << "\n"
      << "variant: " << VariantName(v) << ", " << SCREEN_WIDTH << "x" << ScreenHeight(v) << ", "
      << PlaneWordCount(v) << " words per plane\n"
      << "size: " << a.file_bytes << " bytes\n";
  if (v == Variant::EGA) {
    out << "palette registers 0-15:";
    for (int k = 0; k < 16; ++k) out << " " << Hex(a.palette[k]);
    out << "\noverscan register: " << Hex(a.palette[16]) << "\n";
    bool zero = true;
    for (int k = 17; k < PALETTE_BLOCK_BYTES; ++k) zero = zero && a.palette[k] == 0;
    out << "bytes 17-47:";
    if (zero) {
      out << " all zero";
    } else {
      for (int k = 17; k < PALETTE_BLOCK_BYTES; ++k) out << " " << Hex(a.palette[k]);
    }
    out << "\n";
  } else {
    out << "DAC registers 0-15 (red green blue):\n";
    for (int k = 0; k < 16; ++k) {
      out << (k % 4 == 0 ? " " : "") << "  " << (k < 10 ? " " : "") << k << ": "
          << Hex(a.palette[3 * k]) << " " << Hex(a.palette[3 * k + 1]) << " "
          << Hex(a.palette[3 * k + 2]) << (k % 4 == 3 ? "\n" : "");
    }
  }
  for (int p = 0; p < 4; ++p) {
    const PlaneStreamInfo& s = a.planes[p];
    out << "plane " << p << ": ";
    if (!s.reached) {
      out << "not reached\n";
      continue;
    }
    out << "at byte offset " << s.offset << ", K = " << s.words
        << (s.complete ? "" : " so far") << "; " << s.literals << " literals, " << s.zero_runs
        << " zero runs, " << s.ones_runs << " FFFFh runs; gives " << s.plane_words << " of "
        << PlaneWordCount(v) << " words\n";
  }
  if (a.WellFormed()) {
    if (a.trailing_bytes != 0) {
      out << "after the fourth end mark: " << a.trailing_bytes << " more bytes, never read\n";
    }
    out << "well-formed\n";
  } else {
    out << "damaged: " << DescribeDamage(a) << "\n";
  }
  std::cout << out.str();
}

void PrintJson(const std::string& path, const FileAnalysis& a) {
  std::ostringstream out;
  const Variant v = a.variant;
  out << "{\n  \"file\": " << JsonString(path) << ",\n  \"variant\": \"" << VariantName(v)
      << "\",\n  \"width\": " << SCREEN_WIDTH << ",\n  \"height\": " << ScreenHeight(v)
      << ",\n  \"plane_words\": " << PlaneWordCount(v) << ",\n  \"file_bytes\": " << a.file_bytes
      << ",\n  \"palette_block\": [";
  for (int k = 0; k < PALETTE_BLOCK_BYTES; ++k) out << (k ? ", " : "") << int{a.palette[k]};
  out << "],\n  \"planes\": [";
  for (int p = 0; p < 4; ++p) {
    const PlaneStreamInfo& s = a.planes[p];
    out << (p ? "," : "") << "\n    {\"plane\": " << p
        << ", \"reached\": " << (s.reached ? "true" : "false")
        << ", \"complete\": " << (s.complete ? "true" : "false") << ", \"offset\": " << s.offset
        << ", \"stream_words\": " << s.words << ", \"literals\": " << s.literals
        << ", \"zero_runs\": " << s.zero_runs << ", \"ones_runs\": " << s.ones_runs
        << ", \"plane_words_given\": " << s.plane_words << "}";
  }
  out << "\n  ],\n  \"trailing_bytes\": " << a.trailing_bytes
      << ",\n  \"well_formed\": " << (a.WellFormed() ? "true" : "false") << ",\n  \"damage\": ";
  if (a.WellFormed()) {
    out << "null";
  } else {
    out << "{\"kind\": \"" << DamageKind(a.damage) << "\", \"plane\": ";
    if (a.damage_plane < 0) {
      out << "null";
    } else {
      out << a.damage_plane;
    }
    out << ", \"byte_offset\": " << a.damage_offset
        << ", \"message\": " << JsonString(DescribeDamage(a)) << "}";
  }
  out << "\n}\n";
  std::cout << out.str();
}

// Reads an image file and finds out whether it is damaged.
bool LoadImageFile(const std::string& path, Variant& variant, std::vector<uint8_t>& bytes,
                   FileAnalysis& analysis) {
  if (!VariantOf(path, variant)) return false;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) {
    Complain("cannot read " + path + ": " + error);
    return false;
  }
  analysis = AnalyzeImageFile(bytes, variant);
  return true;
}

int WarnIfDamaged(const std::string& path, const FileAnalysis& analysis) {
  if (analysis.WellFormed()) return OK;
  Complain("warning: " + path + " is damaged (" + DescribeDamage(analysis) +
           "); shown as far as it decodes");
  return BAD_INPUT;
}

int Info(const std::string& path, bool json) {
  Variant variant;
  std::vector<uint8_t> bytes;
  FileAnalysis analysis;
  if (!LoadImageFile(path, variant, bytes, analysis)) return CANNOT;
  if (json) {
    PrintJson(path, analysis);
  } else {
    PrintText(path, analysis);
  }
  return analysis.WellFormed() ? OK : BAD_INPUT;
}

int ToPng(const std::string& path, const std::string& out_path) {
  Variant variant;
  std::vector<uint8_t> bytes;
  FileAnalysis analysis;
  if (!LoadImageFile(path, variant, bytes, analysis)) return CANNOT;
  const std::vector<uint8_t> png = ScreenToPng(DecodeImageFile(bytes, variant));
  std::string error;
  if (png.empty() || !WriteFileReplacing(out_path, png, error)) {
    Complain("cannot write " + out_path + ": " + (png.empty() ? "out of memory" : error));
    return CANNOT;
  }
  return WarnIfDamaged(path, analysis);
}

int FromPng(const std::string& in_path, const std::string& out_path) {
  Variant variant;
  if (!VariantOf(out_path, variant)) return CANNOT;
  std::vector<uint8_t> png;
  std::string error;
  if (!ReadWholeFile(in_path, png, error)) {
    Complain("cannot read " + in_path + ": " + error);
    return BAD_INPUT;
  }
  Screen screen(variant);
  if (!ScreenFromPng(png, variant, screen, error)) {
    Complain(in_path + ": " + error);
    return BAD_INPUT;
  }
  if (!WriteFileReplacing(out_path, EncodeImageFile(screen), error)) {
    Complain("cannot write " + out_path + ": " + error);
    return CANNOT;
  }
  return OK;
}

int View(const std::string& path) {
  Variant variant;
  std::vector<uint8_t> bytes;
  FileAnalysis analysis;
  if (!LoadImageFile(path, variant, bytes, analysis)) return CANNOT;
  const int status = WarnIfDamaged(path, analysis);
  std::string error;
  if (!ViewScreen(DecodeImageFile(bytes, variant), "kra - " + path, error)) {
    Complain("cannot open a window: " + error);
    return CANNOT;
  }
  return status;
}

int Run(int argc, char** argv) {
  CLI::App app{"Looks at image files (.kra for EGA 640x350, .kro for VGA 640x480) and converts "
               "them to and from PNG."};
  app.name("kra");
  app.set_version_flag("--version", std::string("kra ") + KRA_VERSION);
  app.footer(
      "Exit status: 0 done; 1 a damaged image file (info, to-png and view still report or\n"
      "show it), or a PNG that cannot be read or cannot become an image file; 2 a wrong\n"
      "command line, an image file that cannot be read, an output that cannot be written,\n"
      "or no window.");
  app.require_subcommand(1);

  std::string file, out;
  bool json = false;
  CLI::App* info = app.add_subcommand("info", "Describe an image file and check that it is well-formed");
  info->add_option("FILE", file, "the image file")->required();
  info->add_flag("--json", json, "print the description as JSON");

  CLI::App* to_png = app.add_subcommand("to-png", "Draw an image file as an indexed 16-colour PNG");
  to_png->add_option("FILE", file, "the image file")->required();
  to_png->add_option("OUT", out, "the PNG file to write")->required();

  CLI::App* from_png = app.add_subcommand(
      "from-png", "Make an image file from a PNG; OUT's extension chooses the variant");
  from_png->add_option("IN", file, "the PNG picture, 640x350 for .kra, 640x480 for .kro")->required();
  from_png->add_option("OUT", out, "the image file to write")->required();

  CLI::App* view = app.add_subcommand("view", "Show an image file in a window until a key is pressed");
  view->add_option("FILE", file, "the image file")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? OK : CANNOT;
  }
  if (*info) return Info(file, json);
  if (*to_png) return ToPng(file, out);
  if (*from_png) return FromPng(file, out);
  return View(file);
}

}  // namespace
}  // namespace kra

int main(int argc, char** argv) { return kra::Run(argc, argv); }
