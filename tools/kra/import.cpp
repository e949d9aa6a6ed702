// SPDX-License-Identifier: MIT
#include "tools/kra/import.h"

#include <cstdio>
#include <vector>

#include "tools/batch/batch.h"
#include "tools/batch/output_files.h"
#include "tools/image/files.h"
#include "tools/image/palette_file.h"
#include "tools/import/import.h"
#include "tools/import/picture_reader.h"
#include "tools/import/quantiser.h"

namespace kra {

using namespace image;

namespace {

// The tool's exit statuses: the picture's fault (1), or not (2).
constexpr int OK = 0, BAD_INPUT = 1, CANNOT = 2;

// The line is put together first and written by its own length in one fwrite, with no format
// string, so a % in a file name prints as it stands and no standard stream is needed.
void Complain(const std::string& message) {
  const std::string line = "kra: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// An image file may be written over: it is what import makes. Only an input is refused.
const OutputRules IMPORT_OUTPUT_RULES{};

// One picture made into the screen of an image file for `out`, checked first. Prints
// nothing, so that the batch's workers can run it. `status` is the exit status that the
// result calls for on its own.
FileResult ImportScreen(const std::string& in, const std::string& out, const ImportOptions& options,
                        const OutputFiles& outputs, Screen& screen, int& status) {
  std::string error;
  // `status` is set ahead of each step to what a failure there would mean, so the early returns
  // need not touch it: a refused output leaves 2, an unreadable or unusable picture 1.
  status = CANNOT;
  // The output is checked before the input is read, so a refused name costs no decoding.
  if (!outputs.Check(out, error)) return FileResult::Failed("will not write " + out + ": " + error);
  // From here a failure counts against the picture, even when its file cannot be opened; info, by
  // contrast, ends with 2 for an image file it cannot read.
  status = BAD_INPUT;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(in, bytes, error))
    return FileResult::Failed("cannot read " + in + ": " + error);
  if (!ImportPicture(bytes, in, options, screen, error))
    return FileResult::Failed(in + ": " + error);
  status = OK;
  return FileResult::Done();
}

// The screen written as the image file `out` into `outputs`, which the caller commits.
FileResult WriteScreen(const std::string& out, const Screen& screen, OutputFiles& outputs,
                       int& status) {
  std::string error;
  status = CANNOT;
  if (!outputs.Write(out, EncodeImageFile(screen), error)) {
    return FileResult::Failed("cannot write " + out + ": " + error);
  }
  // This covers the write into `outputs` only. A commit that fails later has to be turned into an
  // exit status by the caller, as RunImport does.
  status = OK;
  return FileResult::Done();
}

// Every input as <stem>.kra or .kro in `folder`, made when missing.
int ImportInFolder(const ImportRequest& request, const ImportOptions& options) {
  const std::string extension = options.variant == Variant::EGA ? ".kra" : ".kro";
  std::vector<BatchFile> files;
  std::string error;
  // The names of all outputs are settled here, before any picture is read, so a failure ends the
  // run with nothing converted.
  if (!PrepareOutputFolder(request.files, request.out_dir, extension, files, error)) {
    Complain(error);
    return CANNOT;
  }
  // It is given every input, not just the picture in hand, because one picture's output could fall
  // on another picture's input.
  OutputFiles outputs(request.files, IMPORT_OUTPUT_RULES);
  BatchOptions batch;
  // The parser accepts 1 to 1024 only, so 0 can only mean that -j was not given.
  batch.jobs = request.jobs;
  batch.progress = ShowProgress();
  batch.folder = request.out_dir;
  // The workers share `outputs` and `options` by reference, while each call has a Screen and a
  // status of its own.
  const BatchSummary summary = RunBatch(
      files, outputs,
      [&](const BatchFile& f) {
        // Both helpers need somewhere to put a status, but it is dropped here: the batch's exit
        // status comes from its summary alone.
        int status;
        Screen screen(options.variant);
        // A failed result is passed on as it is, so a screen that was not fully made never reaches
        // WriteScreen.
        const FileResult made = ImportScreen(f.input, f.output, options, outputs, screen, status);
        return made.kind == FileResult::FAILED ? made
                                               : WriteScreen(f.output, screen, outputs, status);
      },
      batch);
  // Any failure gives 1, even an output that could not be written, for which the IN OUT form gives
  // 2.
  return summary.AllDone() ? OK : BAD_INPUT;
}

}  // namespace

// CLI11 keeps references to the fields of `request` and fills them during parsing, so it must stay
// in place until then; an option not given leaves its field's default. RunImport relies on the
// checks set here and does not repeat them.
CLI::App* AddImportCommand(CLI::App& app, ImportRequest& request, const std::string& exit_status) {
  CLI::App* import = app.add_subcommand(
      "import",
      "Make image files from pictures of any format, size and colours: IN OUT (OUT's extension "
      "chooses the variant), or IN... --out-dir DIR --variant ega|vga");
  import
      ->add_option("FILES", request.files,
                   "the picture (PNG, BMP, GIF, JPEG, TGA, QOI, PCX of any depth, ...) and the "
                   "image file to write (.kra or .kro); with --out-dir, every picture")
      ->required();
  import->add_option("--out-dir", request.out_dir,
                     "write each picture as DIR/<its name without extension>.kra or .kro; DIR "
                     "is made when missing");
  import->add_option("--variant", request.variant, "with --out-dir: ega (640x350) or vga (640x480)")
      ->check(CLI::IsMember({"ega", "vga"}));
  import
      ->add_option("-j,--jobs", request.jobs,
                   "with --out-dir: pictures made at once (default: the machine's cores)")
      ->check(CLI::Range(1u, 1024u));
  import
      ->add_option("--dither", request.dither,
                   "fs (the default) spreads each pixel's colour error over its neighbours; "
                   "none gives each pixel the nearest colour")
      ->check(CLI::IsMember({"none", "fs"}));
  import->add_option("--palette", request.palette,
                     "use this palette instead of choosing 16 colours: \"default\" (the "
                     "adapter's), or an image file or PNG whose palette to use");
  import
      ->add_option("--fit", request.fit,
                   "for a picture that is not the screen's size (640x350 .kra, 640x480 .kro): "
                   "scale (all of it, shape kept, black bars), crop (screen filled, shape "
                   "kept, edges cut) or pad (pixel for pixel, centred)")
      ->check(CLI::IsMember({"scale", "crop", "pad"}));
  import->footer(
      "Input: each IN is a picture of any format the picture library reads (PNG, BMP, GIF,\n"
      "JPEG, TGA, QOI, PCX of 1 to 24 bits, ...), of any colours; a transparent pixel is shown\n"
      "over black. A picture that is not 640x350 (.kra) or 640x480 (.kro) is refused unless\n"
      "--fit says how to make it fit. The EGA variant's 16 colours are chosen from the\n"
      "adapter's 64, the VGA variant's are 18-bit DAC colours.\n"
      "Output: OUT, or DIR/<stem>.kra or .kro for each IN. It is never one of the inputs (by\n"
      "any name or link) or a file without write permission; an existing file keeps its\n"
      "permission bits, a symbolic link is written through, and a failed run leaves the old\n"
      "file as it was. Two INs with one stem (in any letter case) are refused before anything\n"
      "is written. With --out-dir, an IN that fails is reported and the others go on.\n\n" +
      exit_status);
  return import;
}

// Everything common to all pictures (variant, dithering, fit, palette, libraries) is settled
// first, and a mistake there ends with 2 before any picture is read. Only then do the folder form
// and the IN OUT form part.
int RunImport(const ImportRequest& request) {
  ImportOptions options;
  std::string out;
  if (request.out_dir.empty()) {
    // --variant is refused here because OUT's extension already decides: photo.png photo.kro makes
    // a VGA screen.
    if (request.files.size() != 2 || !request.variant.empty()) {
      Complain("import takes IN OUT, or IN... --out-dir DIR --variant ega|vga");
      return CANNOT;
    }
    out = request.files[1];
    const auto variant = VariantFromPath(out);
    if (!variant) {
      Complain(out + ": the name must end in .kra (EGA) or .kro (VGA)");
      return CANNOT;
    }
    options.variant = *variant;
  } else {
    if (request.variant.empty()) {
      Complain("import --out-dir needs --variant ega or vga");
      return CANNOT;
    }
    // The parser lets only "ega" and "vga" through, so whatever is not "ega" is VGA; --dither
    // below is told apart in the same way.
    options.variant = request.variant == "ega" ? Variant::EGA : Variant::VGA;
  }
  options.dither = request.dither == "none" ? Dither::NONE : Dither::FLOYD_STEINBERG;
  if (!request.fit.empty()) options.fit = FitFromName(request.fit);
  std::string error, warning;
  if (!request.palette.empty()) {
    PaletteBlock block;
    // This has to follow the choice of variant, which the palette is read for. One block then
    // serves every picture.
    if (!ReadPaletteSource(request.palette, options.variant, block, warning, error)) {
      Complain(error);
      return CANNOT;
    }
    if (!warning.empty()) Complain("warning: " + warning);
    options.palette = block;
  }
  // The quantiser is asked for only when no palette was given, since it is there to choose
  // colours. Testing here reports a missing library once, with status 2, instead of once for each
  // picture.
  if (!PictureReaderAvailable(error) || (!options.palette && !QuantiserAvailable(error))) {
    Complain(error);
    return CANNOT;
  }
  if (!request.out_dir.empty()) return ImportInFolder(request, options);

  const std::string& in = request.files[0];
  OutputFiles outputs({in}, IMPORT_OUTPUT_RULES);
  // Left unset because ImportScreen gives it a value before its first return.
  int status;
  Screen screen(options.variant);
  FileResult result = ImportScreen(in, out, options, outputs, screen, status);
  // Only from the temporary file on: making the screen may take a while, and until then a
  // stop signal has nothing to leave behind.
  HeldStopSignals held;
  // After a failed import this is skipped, so `status` still holds that failure's 1 or 2;
  // otherwise WriteScreen's result and status replace both.
  if (result.kind != FileResult::FAILED) result = WriteScreen(out, screen, outputs, status);
  if (!result.message.empty()) Complain(result.message);
  if (result.kind == FileResult::FAILED) return status;
  std::vector<OutputFailure> failures;
  // Reached only when the screen was made and written; OUT itself is replaced by this step.
  if (!outputs.Commit(failures)) {
    Complain("cannot write " + out + ": " + failures.front().error);
    return CANNOT;
  }
  return OK;
}

}  // namespace kra
