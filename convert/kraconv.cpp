// SPDX-License-Identifier: MIT
// KRACONV: converts a 16-colour PCX picture of the 640x350 screen into an image file, then
// loads the file back onto a cleared screen to show that it holds the picture.
#include "convert/converter.h"
#include "convert/names.h"
#include "convert/pcx_layout.h"

namespace kra {

namespace {

constexpr Text Literal(const char* chars, uint16_t length) { return Text{length, chars}; }
#define KRA_TEXT(s) Literal(s, sizeof(s) - 1)

// The colour strip: sixteen boxes of 31 by 31 pixels, 40 pixels apart.
constexpr int16_t BOX_SPACING = 40;
constexpr int16_t BOX_SIDE = 31;

void WaitForKey(Screen& screen) {
  while (!screen.KeyReady()) {
  }
  screen.TakeKey();
}

// The base name: the command tail without its leading blanks, up to the carriage return (or a
// zero byte) that ends it, letters a to z made upper case. Returns its length.
uint16_t BaseName(const Text& tail, char* base) {
  uint16_t i = 0;
  while (i < tail.length && tail.chars[i] == ' ') ++i;
  uint16_t n = 0;
  for (; i < tail.length && n < COMMAND_TAIL_CHARS; ++i) {
    char ch = tail.chars[i];
    if (ch == '\r' || ch == '\0') break;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    base[n++] = ch;
  }
  return n;
}

// `label` followed by `name`, in `buffer` (room for both).
Text Joined(const Text& label, const Text& name, char* buffer) {
  uint16_t n = 0;
  for (uint16_t i = 0; i < label.length; ++i) buffer[n++] = label.chars[i];
  for (uint16_t i = 0; i < name.length; ++i) buffer[n++] = name.chars[i];
  return Text{n, buffer};
}

}  // namespace

int KRACONV(Converter& c, const Text& command_tail) {
  char base_chars[COMMAND_TAIL_CHARS];
  Text base = {BaseName(command_tail, base_chars), base_chars};
  bool has_dot = false;
  for (uint16_t i = 0; i < base.length; ++i) has_dot = has_dot || base.chars[i] == '.';
  if (base.length == 0 || has_dot) {
    c.screen.WriteLine(KRA_TEXT("Syntax error..."));
    c.screen.WriteLine(KRA_TEXT("Type KRACONV filename       <- NO extension"));
    // A script must see that nothing was converted.
    return KRACONV_USAGE;
  }
  return ConvertPicture(c, base);
}

int ConvertPicture(Converter& c, const Text& base) {
  Screen& screen = c.screen;
  Runtime& rt = c.runtime;

  char picture_chars[NAME_BUFFER_CHARS];
  Text picture = WithExtension(base, ".pcx", picture_chars);
  // A picture that is missing or cannot be read ends the program here, on the text screen,
  // before anything is drawn or written; the open of the reader would otherwise create an
  // empty picture and convert a black screen. One that the reader would turn into noise
  // (another depth, size or layout) is refused here too. The reader goes on with the file the
  // check opened.
  PcxLayout layout;
  const uint16_t picture_file = rt.OpenBytes(picture, MODULE_KRACONV);
  ReadPcxLayout(rt, picture_file, layout);
  if (!ReaderDraws(layout)) {
    rt.CloseAll();
    rt.RefusePicture(picture, layout);
    return KRACONV_REFUSED;
  }

  screen.GraphicsMode();
  screen.Clear();
  PCXLOAD(c, picture_file);
  KRASAVE(c, base);

  // The strip shows the sixteen colours of the picture's palette; it is drawn after the save,
  // so the file holds the picture alone.
  for (int16_t colour = 0; colour < 16; ++colour) {
    int16_t x = static_cast<int16_t>(colour * BOX_SPACING);
    screen.Box(x, 0, static_cast<int16_t>(x + BOX_SIDE - 1), BOX_SIDE - 1,
               static_cast<uint8_t>(colour));
  }
  screen.Locate(4, 1);
  screen.WriteLine(KRA_TEXT("HIT ANY KEY TO TEST KRA LOAD..."));
  WaitForKey(screen);

  screen.Clear();
  const int16_t blank_flag = 1;
  KRALOAD(c, base, blank_flag);
  WaitForKey(screen);

  screen.Clear();
  screen.StandardPalette();
  screen.TextMode();
  screen.StandardPalette();

  // The banner names the two files as the routines were given them.
  char image_chars[NAME_BUFFER_CHARS];
  const Text image = WithExtension(base, ".kra", image_chars);
  char line[16 + NAME_BUFFER_CHARS];
  screen.TextColour(12);
  screen.WriteLine(KRA_TEXT("KRACONV  16-colour PCX to KRA image converter"));
  screen.TextColour(6);
  screen.WriteLine(Joined(KRA_TEXT("Picture:    "), picture, line));
  screen.WriteLine(Joined(KRA_TEXT("Image file: "), image, line));
  screen.WriteLine(KRA_TEXT("The image file was loaded back and shows the picture."));
  screen.TextColour(7);
  screen.WriteLine(KRA_TEXT("Back to DOS."));
  screen.WriteLine(KRA_TEXT(""));
  return KRACONV_DONE;
}

}  // namespace kra
