// Arbitrary bytes as an image file of either variant, through everything `kra info` and
// `kra to-png` do with one: the analysis and its message, the decode, and the PNG. The analysis
// decides the tool's exit status and the decoder decides what is drawn, so the two must agree on
// whether the file is whole: a file drawn short but called well-formed would be a failure
// reported as success.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "tools/image/image_file.h"
#include "tools/image/png_convert.h"

namespace {

class CountingSink final : public kra::PlaneSink {
 public:
  void PlaneDone(uint16_t, kra::PlaneWords) override {}
};

void Check(const std::vector<uint8_t>& file, kra::image::Variant variant) {
  const kra::image::FileAnalysis analysis = kra::image::AnalyzeImageFile(file, variant);
  if (analysis.WellFormed() != kra::image::DescribeDamage(analysis).empty()) abort();

  if (file.size() > kra::PALETTE_BLOCK_BYTES) {
    const uint16_t n = kra::image::PlaneWordCount(variant);
    std::vector<uint16_t> read_buffer(kra::READ_CHUNK_BYTES / 2);
    std::vector<uint16_t> plane(n + 1u);
    kra::MemorySource source(file.data(), file.size());
    CountingSink sink;
    kra::DecodeReport report = kra::DecodePlanes(source, kra::PlaneWords(read_buffer.data()),
                                                 kra::PlaneWords(plane.data()), n, sink);
    if (analysis.WellFormed() != (report.status == kra::DecodeStatus::COMPLETE)) abort();
  } else if (analysis.WellFormed()) {
    abort();
  }

  // The PNG leg is the slow one; one variant an input is enough for it.
  if ((file.size() & 1) != (variant == kra::image::Variant::VGA)) return;
  const kra::image::Screen screen = kra::image::DecodeImageFile(file, variant);
  const std::vector<uint8_t> png = kra::image::ScreenToPng(screen);
  if (png.empty()) abort();
  // The PNG the tool writes reads back as the same screen, palette block included.
  kra::image::Screen back(variant);
  std::string error;
  if (!kra::image::ScreenFromPng(png, variant, back, error)) abort();
  if (back.planes != screen.planes || back.palette != screen.palette) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;  // well past the longest file of either variant
  const std::vector<uint8_t> file(data, data + size);
  Check(file, kra::image::Variant::EGA);
  Check(file, kra::image::Variant::VGA);
  return 0;
}
