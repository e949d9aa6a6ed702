// SPDX-License-Identifier: MIT
#include "convert_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace kra::test {

// ASSERT_EQ leaves only this function, so after a failed command the caller carries on with the
// test already marked as failed.
void Shell(const std::string& command) {
  int status = system(command.c_str());
  ASSERT_EQ(status, 0) << command;
}

void WritePcxWithNetpbm(const Picture& picture, const std::filesystem::path& pcx) {
  std::filesystem::path dir = pcx.parent_path();
  {
    // The inner block ends before the command runs, so both streams are closed and their bytes are
    // in the files that ppmtopcx opens.
    std::ofstream pal(dir / "palette.ppm", std::ios::binary);
    pal << "P6 16 1 255\n";
    for (int c = 0; c < 16; ++c) pal.write(reinterpret_cast<const char*>(picture.palette[c]), 3);
    std::ofstream img(dir / "picture.ppm", std::ios::binary);
    img << "P6 " << picture.width << " " << picture.height << " 255\n";
    // Masking with 15 keeps a colour number above 15 inside the 16 palette entries.
    for (uint8_t c : picture.colour)
      img.write(reinterpret_cast<const char*>(picture.palette[c & 15]), 3);
  }
  Shell("ppmtopcx -quiet -planes=4 -palette='" + (dir / "palette.ppm").string() + "' '" +
        (dir / "picture.ppm").string() + "' > '" + pcx.string() + "'");
  std::filesystem::remove(dir / "palette.ppm");
  std::filesystem::remove(dir / "picture.ppm");
}

Rgb24Image DecodePcxWithNetpbm(const std::filesystem::path& pcx) {
  std::filesystem::path ppm = pcx.string() + ".ppm";
  Shell("pcxtoppm -quiet '" + pcx.string() + "' > '" + ppm.string() + "'");
  std::vector<uint8_t> bytes = ReadBytes(ppm);
  std::filesystem::remove(ppm);
  // P6 header: magic, width, height, maxval, one white-space byte, then the pixels.
  Rgb24Image image;
  std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  in >> magic >> image.width >> image.height >> maxval;
  // Extraction stops on the white-space byte after maxval, and the 1 skips it. With "P6\n640
  // 350\n255\n" the position is 14 and the pixels start at 15.
  size_t start = static_cast<size_t>(in.tellg()) + 1;
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(maxval, 255);
  // Only whole pixels are read, so a file cut short gives fewer than width * height pixels; bytes
  // beyond that count are ignored.
  for (size_t i = start; i + 2 < bytes.size() + 0 &&
                         image.pixels.size() < static_cast<size_t>(image.width) * image.height;
       i += 3)
    image.pixels.push_back(static_cast<uint32_t>(bytes[i]) << 16 | bytes[i + 1] << 8 |
                           bytes[i + 2]);
  return image;
}

Machine::Machine(DosModelOptions options) : folder(temp_folder.path()) {
  machine = std::make_unique<HostMachine>(AdapterFlavour::VGA, folder, options);
  memory = &machine->memory();
  adapter = &machine->adapter();
  dos = &machine->dos();
  platform = &machine->platform();
  text = tmpfile();
  console = tmpfile();
  errors = tmpfile();
  // Rewire comes last because it uses the pointers into the machine and the three files set above.
  Rewire();
}

// Teardown runs against the order of construction, and the files close after the screen and host
// that were given them.
Machine::~Machine() {
  converter.reset();
  runtime.reset();
  host.reset();
  screen.reset();
  machine.reset();
  if (text) fclose(text);
  if (console) fclose(console);
  if (errors) fclose(errors);
}

void Machine::Rewire() {
  screen = std::make_unique<HostScreen>(*platform, keys, text, false);
  host = std::make_unique<HostRuntime>(*memory, console, redirected, errors, dos);
  runtime = std::make_unique<Runtime>(*platform, *screen, *host);
  converter = std::make_unique<Converter>(Converter{*platform, *screen, *runtime});
}

int Machine::Run(const std::string& tail) {
  try {
    // The Text points at the characters of `tail`, which outlives the call. A fatal end arrives as
    // ProgramExit and becomes an ordinary status here.
    return KRACONV(*converter, kra::Text{static_cast<uint16_t>(tail.size()), tail.data()});
  } catch (const ProgramExit& exit) {
    return exit.status;
  }
}

void Machine::ClearedGraphicsScreen() {
  screen->GraphicsMode();
  screen->Clear();
}

std::string Machine::Contents(FILE* f) {
  fflush(f);
  // The position is the size because writing leaves it at the end. The seek after reading puts it
  // back there, so later output is appended and another call again returns everything from the
  // start.
  long size = ftell(f);
  std::string s(static_cast<size_t>(size), '\0');
  rewind(f);
  size_t got = fread(s.data(), 1, s.size(), f);
  s.resize(got);
  fseek(f, 0, SEEK_END);
  return s;
}

}  // namespace kra::test
