// SPDX-License-Identifier: MIT
// kra: looks at image files and converts them to and from PNG.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tools/batch/batch.h"
#include "tools/batch/output_files.h"
#include "tools/image/files.h"
#include "tools/image/image_file.h"
#include "tools/image/palette_file.h"
#include "tools/image/pcx_write.h"
#include "tools/image/png_convert.h"
#include "tools/kra/command_line.h"
#include "tools/kra/import.h"
#include "tools/kra/view.h"

namespace kra {

using namespace image;
namespace {

// Exit statuses: a damaged image file, or a PNG that cannot be read or made into one, is the
// input's fault (1); a wrong command line, an image file that cannot be read, an output that
// cannot be written, or no display is not (2).
enum Exit : int { OK = 0, BAD_INPUT = 1, CANNOT = 2 };

// One write through C's stdio: the plain forms set up no stream, and page in no printf.
void Complain(const std::string& message) {
  const std::string line = "kra: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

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
    out << "at byte offset " << s.offset << ", K = " << s.words << (s.complete ? "" : " so far")
        << "; " << s.literals << " literals, " << s.zero_runs << " zero runs, " << s.ones_runs
        << " FFFFh runs; gives " << s.plane_words << " of " << PlaneWordCount(v) << " words\n";
  }
  if (a.WellFormed()) {
    if (a.trailing_bytes != 0) {
      out << "after the fourth end mark: " << a.trailing_bytes << " more bytes, never read\n";
    }
    out << "well-formed\n";
  } else {
    out << "damaged: " << DescribeDamage(a) << "\n";
  }
  std::fputs(out.str().c_str(), stdout);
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
  std::fputs(out.str().c_str(), stdout);
}

// Reads an image file and finds out whether it is damaged; false with the message in `error`.
bool ReadImageFile(const std::string& path, Variant& variant, std::vector<uint8_t>& bytes,
                   FileAnalysis& analysis, std::string& error) {
  const auto found = VariantFromPath(path);
  if (!found) {
    error = path + ": the name must end in .kra (EGA) or .kro (VGA)";
    return false;
  }
  variant = *found;
  if (!ReadWholeFile(path, bytes, error)) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  analysis = AnalyzeImageFile(bytes, variant);
  return true;
}

bool LoadImageFile(const std::string& path, Variant& variant, std::vector<uint8_t>& bytes,
                   FileAnalysis& analysis) {
  std::string error;
  if (ReadImageFile(path, variant, bytes, analysis, error)) return true;
  Complain(error);
  return false;
}

std::string DamageWarning(const std::string& path, const FileAnalysis& analysis) {
  return "warning: " + path + " is damaged (" + DescribeDamage(analysis) +
         "); shown as far as it decodes";
}

int WarnIfDamaged(const std::string& path, const FileAnalysis& analysis) {
  if (analysis.WellFormed()) return OK;
  Complain(DamageWarning(path, analysis));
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

// A PNG is never written over an image file: a slip of the fingers would lose a capture.
const OutputRules PNG_OUTPUT_RULES{{".kra", ".kro"}, "an image file"};

// Nor is a PCX picture for DOS programs.
const OutputRules& PCX_OUTPUT_RULES = PNG_OUTPUT_RULES;

// The palette given with --palette, or none: then each file's own block (see
// PaletteForDrawing).
using DrawingPalette = const PaletteOverride*;

// Reads the --palette of a drawing command once, before any file is drawn.
bool ReadDrawingPalette(const std::string& source, PaletteOverride& palette) {
  std::string warning, error;
  if (!ReadPaletteOverride(source, palette, warning, error)) {
    Complain(error);
    return false;
  }
  if (!warning.empty()) Complain("warning: " + warning);
  return true;
}

// The result of drawing a file: warned when it is damaged; done, with a note, when only its
// palette block had to be replaced.
FileResult DrawnResult(const std::string& path, const FileAnalysis& analysis,
                       const std::string& palette_warning) {
  std::string message = palette_warning.empty() ? "" : "warning: " + palette_warning;
  if (!analysis.WellFormed()) {
    return FileResult::Warned(message.empty()
                                  ? DamageWarning(path, analysis)
                                  : message + "\nkra: " + DamageWarning(path, analysis));
  }
  return FileResult{FileResult::DONE, message};
}

// One image file drawn as a PNG at zlib level `compression` (or, when it is negative, as a PCX
// picture) into `outputs`, which the caller commits. Prints nothing, so that the batch's
// workers can run it.
FileResult DrawPicture(const std::string& path, const std::string& out_path, int compression,
                       OutputFiles& outputs, DrawingPalette palette) {
  std::string error;
  if (!outputs.Check(out_path, error))
    return FileResult::Failed("will not write " + out_path + ": " + error);
  Variant variant;
  std::vector<uint8_t> bytes;
  FileAnalysis analysis;
  if (!ReadImageFile(path, variant, bytes, analysis, error)) return FileResult::Failed(error);
  Screen screen = DecodeImageFile(bytes, variant);
  std::string palette_warning;
  const PaletteBlock drawn = PaletteForDrawing(path, screen, palette, palette_warning);
  std::vector<uint8_t> picture;
  if (compression < 0) {
    screen.palette = drawn;
    picture = EncodePcx(screen);
  } else {
    picture = ScreenToPng(screen, drawn, compression);
  }
  if (picture.empty()) return FileResult::Failed("cannot write " + out_path + ": out of memory");
  if (!outputs.Write(out_path, picture, error)) {
    return FileResult::Failed("cannot write " + out_path + ": " + error);
  }
  return DrawnResult(path, analysis, palette_warning);
}

// One image file drawn by DrawPicture into `out_path` and committed.
int DrawOne(const std::string& path, const std::string& out_path, int compression,
            DrawingPalette palette) {
  HeldStopSignals held;
  OutputFiles outputs({path}, compression < 0 ? PCX_OUTPUT_RULES : PNG_OUTPUT_RULES);
  const FileResult result = DrawPicture(path, out_path, compression, outputs, palette);
  if (!result.message.empty()) Complain(result.message);
  if (result.kind == FileResult::FAILED && compression >= 0 && VariantFromPath(out_path)) {
    Complain("to draw several image files, give --out-dir DIR");
  }
  if (result.kind == FileResult::FAILED) return CANNOT;
  std::vector<OutputFailure> failures;
  if (!outputs.Commit(failures)) {
    Complain("cannot write " + out_path + ": " + failures.front().error);
    return CANNOT;
  }
  return result.kind == FileResult::WARNED ? BAD_INPUT : OK;
}

int ToPcx(const std::string& path, const std::string& out_path, DrawingPalette palette) {
  return DrawOne(path, out_path, -1, palette);
}

int ToPng(const std::string& path, const std::string& out_path, int compression,
          DrawingPalette palette) {
  return DrawOne(path, out_path, compression, palette);
}

// Every input drawn as <stem>.png in `folder`, made when missing.
int ToPngInFolder(const std::vector<std::string>& inputs, const std::string& folder, unsigned jobs,
                  int compression, DrawingPalette palette) {
  std::vector<BatchFile> files;
  std::string error;
  if (!PrepareOutputFolder(inputs, folder, ".png", files, error)) {
    Complain(error);
    return CANNOT;
  }
  OutputFiles outputs(inputs, PNG_OUTPUT_RULES);
  BatchOptions options;
  options.jobs = jobs;
  options.progress = ShowProgress();
  options.folder = folder;
  options.warned_as = "from a damaged file";
  const BatchSummary summary = RunBatch(
      files, outputs,
      [&](const BatchFile& f) {
        return DrawPicture(f.input, f.output, compression, outputs, palette);
      },
      options);
  return summary.AllDone() ? OK : BAD_INPUT;
}

int FromPng(const std::string& in_path, const std::string& out_path) {
  Variant variant;
  if (!VariantOf(out_path, variant)) return CANNOT;
  std::string error;
  OutputFiles check({in_path}, OutputRules{});
  if (!check.Check(out_path, error)) {
    Complain("will not write " + out_path + ": " + error);
    return CANNOT;
  }
  std::vector<uint8_t> png;
  if (!ReadWholeFile(in_path, png, error)) {
    Complain("cannot read " + in_path + ": " + error);
    return BAD_INPUT;
  }
  Screen screen(variant);
  if (!ScreenFromPng(png, variant, screen, error)) {
    Complain(in_path + ": " + error);
    return BAD_INPUT;
  }
  HeldStopSignals held;
  OutputFiles outputs({in_path}, OutputRules{});
  std::vector<OutputFailure> failures;
  if (!outputs.Write(out_path, EncodeImageFile(screen), error) || !outputs.Commit(failures)) {
    Complain("cannot write " + out_path + ": " + (failures.empty() ? error : failures[0].error));
    return CANNOT;
  }
  return OK;
}

int View(const std::string& path, DrawingPalette palette) {
  Variant variant;
  std::vector<uint8_t> bytes;
  FileAnalysis analysis;
  if (!LoadImageFile(path, variant, bytes, analysis)) return CANNOT;
  Screen screen = DecodeImageFile(bytes, variant);
  std::string warning;
  screen.palette = PaletteForDrawing(path, screen, palette, warning);
  const int status = WarnIfDamaged(path, analysis);
  std::string error;
  // Without a window the one line that says so is all there is to say; with one, its title
  // tells at once that the colours are not the file's own.
  const std::string title = "kra - " + path + (warning.empty() ? "" : " (default EGA palette)");
  if (!ViewScreen(screen, title, error)) {
    Complain("cannot open a window: " + error);
    return CANNOT;
  }
  if (!warning.empty()) Complain("warning: " + warning);
  return status;
}

// The commands in the order that kra --help lists them.
const char* const COMMAND_NAMES[] = {"info", "to-png", "to-pcx", "import", "from-png", "view"};

bool IsCommandName(const char* arg) {
  for (const char* name : COMMAND_NAMES) {
    if (std::strcmp(arg, name) == 0) return true;
  }
  return false;
}

const char* const EXIT_STATUS =
    "Exit status: 0 done; 1 a damaged image file (info, to-png and view still report or\n"
    "show it), a PNG that cannot be read or cannot become an image file, or with --out-dir\n"
    "any file that failed; 2 a wrong command line, an image file that cannot be read, an\n"
    "output that cannot or may not be written, or no window.";

const char* const PALETTE_HELP =
    "draw with this palette instead of the file's block: \"default\" (the adapter's), or an "
    "image file or PNG whose palette to use";

// What the command line asks for; a command that was not built for this run stays null.
struct CommandLine {
  std::string file, out;
  std::vector<std::string> files;
  std::string out_dir;
  unsigned jobs = 0;
  int compression = DEFAULT_PNG_COMPRESSION;
  bool json = false;
  std::string palette;
  ImportRequest import_request;
  CLI::App* info = nullptr;
  CLI::App* to_png = nullptr;
  CLI::App* to_pcx = nullptr;
  CLI::App* import = nullptr;
  CLI::App* from_png = nullptr;
  CLI::App* view = nullptr;
};

// Each command's help says what it takes in and what it will not write over.
void Rules(CLI::App* command, const char* text) {
  command->footer(std::string(text) + "\n\n" + EXIT_STATUS);
}

void AddCommand(CLI::App& app, const std::string& name, CommandLine& c) {
  if (name == "info") {
    c.info = app.add_subcommand("info", "Describe an image file and check that it is well-formed");
    c.info->add_option("FILE", c.file, "the image file")->required();
    c.info->add_flag("--json", c.json, "print the description as JSON");
    Rules(c.info,
          "Input: FILE is an image file named .kra (the EGA variant, 640x350) or .kro (the VGA\n"
          "variant, 640x480), in any letter case: the file itself does not record its variant. A\n"
          "damaged file is described as far as it goes, and the damage located.");
  } else if (name == "to-png") {
    CLI::App* to_png = c.to_png = app.add_subcommand(
        "to-png", "Draw image files as indexed 16-colour PNGs: FILE OUT, or FILE... --out-dir DIR");
    to_png
        ->add_option("FILES", c.files,
                     "the image file and the PNG to write; with --out-dir, every image file")
        ->required();
    to_png->add_option("--out-dir", c.out_dir,
                       "write each FILE as DIR/<its name without extension>.png; DIR is made "
                       "when missing");
    to_png->add_option("-j,--jobs", c.jobs, "files drawn at once (default: the machine's cores)")
        ->check(CLI::Range(1u, 1024u));
    to_png
        ->add_option("--compression", c.compression,
                     "zlib level, 0 (none) to 9 (smallest); default " +
                         std::to_string(DEFAULT_PNG_COMPRESSION))
        ->check(CLI::Range(0, 9));
    Rules(
        to_png,
        "Input: each FILE is an image file named .kra (EGA, 640x350) or .kro (VGA, 640x480), in\n"
        "any letter case. A damaged file is drawn as far as it decodes, with a warning.\n"
        "Output: OUT, or DIR/<stem>.png for each FILE. It is never one of the inputs (by any name\n"
        "or link), a file named .kra or .kro, or a file without write permission; an existing\n"
        "file keeps its permission bits, a symbolic link is written through, and a failed run\n"
        "leaves the old file as it was. Two FILEs with one stem (in any letter case) are refused\n"
        "before anything is written. With --out-dir, a FILE that fails is reported and the\n"
        "others go on; on a terminal a bar shows the progress.");
    to_png->add_option("--palette", c.palette, PALETTE_HELP);
  } else if (name == "to-pcx") {
    CLI::App* to_pcx = c.to_pcx = app.add_subcommand(
        "to-pcx", "Write an image file as a 16-colour four-plane PCX picture for DOS programs");
    to_pcx->add_option("FILE", c.file, "the image file")->required();
    to_pcx->add_option("OUT", c.out, "the PCX file to write")->required();
    to_pcx->add_option("--palette", c.palette, PALETTE_HELP);
    Rules(to_pcx,
          "Input: FILE is an image file named .kra (EGA, 640x350) or .kro (VGA, 640x480), in any\n"
          "letter case; a damaged file is written as far as it decodes, with a warning. An EGA\n"
          "file whose palette block is all zero gets the default palette, with a warning.\n"
          "Output: OUT, a PCX of 640 pixels by the screen's lines in four planes of one bit, the\n"
          "16 colours in its header. It is never FILE itself, a file named .kra or .kro, or a\n"
          "file without write permission; a failed run leaves the old file as it was.");
  } else if (name == "import") {
    c.import = AddImportCommand(app, c.import_request, EXIT_STATUS);
  } else if (name == "from-png") {
    CLI::App* from_png = c.from_png = app.add_subcommand(
        "from-png", "Make an image file from a PNG; OUT's extension chooses the variant");
    from_png->add_option("IN", c.file, "the PNG picture, 640x350 for .kra, 640x480 for .kro")
        ->required();
    from_png->add_option("OUT", c.out, "the image file to write")->required();
    Rules(from_png,
          "Input: IN is a PNG of 640x350 for a .kra or 640x480 for a .kro, every pixel opaque:\n"
          "indexed, with palette indexes 0 to 15 as the colour numbers, or RGB or grey with at\n"
          "most 16 colours, numbered in order of first appearance from the top left. Pictures of\n"
          "any other kind go through kra import.\n"
          "Output: OUT's extension (.kra or .kro, any case) chooses the variant. OUT is never one\n"
          "of the inputs or a file without write permission; an existing file keeps its\n"
          "permission bits, a symbolic link is written through, and a failed run leaves the old\n"
          "file as it was.");
  } else if (name == "view") {
    c.view = app.add_subcommand("view", "Show an image file in a window until a key is pressed");
    c.view->add_option("FILE", c.file, "the image file")->required();
    c.view->add_option("--palette", c.palette, PALETTE_HELP);
    Rules(c.view,
          "Input: FILE is an image file named .kra (EGA, 640x350) or .kro (VGA, 640x480), in any\n"
          "letter case; a damaged file is shown as far as it decodes. Needs a display: without\n"
          "one, kra says so in one line and exits with status 2.");
  }
}

// Starting is most of the cost of one small conversion, so a run builds the parser of its own
// command only. The whole tree is built where the others can matter: for kra's own options and
// help, an unknown command, and an argument that names another command.
bool OneCommandSuffices(int argc, char** argv) {
  if (argc < 2 || !IsCommandName(argv[1])) return false;
  for (int k = 2; k < argc; ++k) {
    if (IsCommandName(argv[k])) return false;
  }
  return true;
}

// An argument that the parser below can only take as a positional one: not empty, not an
// option, not a command's name.
bool IsPlainArgument(const char* arg) {
  return arg[0] != '\0' && arg[0] != '-' && !IsCommandName(arg);
}

// The plain forms that scripts run one after another, read without building a parser, with the
// meaning that AddCommand gives them: "--version"; "info FILE" with or without "--json";
// "to-png FILE OUT" and "from-png IN OUT" without options. Anything else, help and every
// mistake included, goes to the parser. False when the arguments are not one of these forms.
// They print through C's stdio alone: the standard streams are not set up until the parser's
// path calls StartStreams (see command_line.h).
bool RunPlainForm(int argc, char** argv, int& status) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("kra " KRA_VERSION "\n", stdout);
    status = OK;
    return true;
  }
  if (argc < 3 || argc > 4) return false;
  const std::string command = argv[1];
  if (command == "info") {
    const char* file = argv[2];
    const bool json = argc == 4;
    if (json && std::strcmp(argv[2], "--json") == 0) {
      file = argv[3];
    } else if (json && std::strcmp(argv[3], "--json") != 0) {
      return false;
    }
    if (!IsPlainArgument(file)) return false;
    status = Info(file, json);
    return true;
  }
  if (argc != 4 || !IsPlainArgument(argv[2]) || !IsPlainArgument(argv[3])) return false;
  if (command == "to-png") {
    status = ToPng(argv[2], argv[3], DEFAULT_PNG_COMPRESSION, nullptr);
    return true;
  }
  if (command == "from-png") {
    status = FromPng(argv[2], argv[3]);
    return true;
  }
  return false;
}

int Run(int argc, char** argv) {
  int status;
  if (RunPlainForm(argc, argv, status)) return status;
  StartStreams();
  CLI::App app{
      "Looks at image files (.kra for EGA 640x350, .kro for VGA 640x480), converts "
      "them to and from PNG, makes them from any picture and writes them as PCX."};
  app.name("kra");
  app.set_version_flag("--version", std::string("kra ") + KRA_VERSION);
  app.footer(EXIT_STATUS);
  app.require_subcommand(1);

  CommandLine c;
  if (OneCommandSuffices(argc, argv)) {
    AddCommand(app, argv[1], c);
  } else {
    for (const char* name : COMMAND_NAMES) AddCommand(app, name, c);
    // CLI11 would only say that an argument was not expected.
    if (argc > 1 && argv[1][0] != '-' && !IsCommandName(argv[1])) {
      std::string known;
      for (const char* name : COMMAND_NAMES) {
        if (!known.empty()) known += ", ";
        known += name;
      }
      Complain(std::string("unknown command \"") + argv[1] + "\"; the commands are " + known +
               " (kra --help)");
      return CANNOT;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? OK : CANNOT;
  }
  auto chosen = [](const CLI::App* command) { return command != nullptr && command->parsed(); };
  if (chosen(c.info)) return Info(c.file, c.json);
  if (chosen(c.import)) return RunImport(c.import_request);
  PaletteOverride given;
  if (!c.palette.empty() && !ReadDrawingPalette(c.palette, given)) return CANNOT;
  const DrawingPalette drawing_palette = c.palette.empty() ? nullptr : &given;
  if (chosen(c.to_png)) {
    if (!c.out_dir.empty()) {
      return ToPngInFolder(c.files, c.out_dir, c.jobs, c.compression, drawing_palette);
    }
    if (c.files.size() != 2) {
      Complain("to-png takes FILE OUT, or FILE... --out-dir DIR");
      return CANNOT;
    }
    return ToPng(c.files[0], c.files[1], c.compression, drawing_palette);
  }
  if (chosen(c.to_pcx)) return ToPcx(c.file, c.out, drawing_palette);
  if (chosen(c.from_png)) return FromPng(c.file, c.out);
  return View(c.file, drawing_palette);
}

}  // namespace
}  // namespace kra

int main(int argc, char** argv) { return kra::Run(argc, argv); }
