// SPDX-License-Identifier: MIT
// kraconv: the converter on the host, over the models of the adapter and of DOS. The current
// directory is drive C:'s current directory; the arguments, joined with one blank, are the
// command tail. An argument that names an existing picture (a path, in any letter case) is
// converted in the picture's own folder under the picture's own name.
//
// Built twice where the toolchain can: as `kraconv` with the C library linked in and no
// window, and as the program that opens the window. Loading and binding the shared C library,
// which only the window's SDL needs, takes about as long as a whole conversion; so `kraconv`
// is the one a user runs, and with a display it hands its run to the window program.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "convert/converter.h"
#include "convert/host/display_frame.h"
#include "convert/host/host_runtime.h"
#include "convert/host/host_screen.h"
#include "convert/host/keys.h"
#ifndef KRA_WINDOW_PROGRAM
#include "convert/host/window.h"
#endif
#include "lowlevel/host/host_machine.h"

namespace {

namespace fs = std::filesystem;

// DOS hands a program at most 126 characters after its name.
constexpr size_t DOS_TAIL_CHARS = 126;
// Exit statuses of the host program besides 0 and the fatal error report's 255.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* HELP =
    "Usage: kraconv NAME\n"
    "       kraconv PATH/TO/PICTURE.pcx\n"
    "\n"
    "Converts the 16-colour, four-plane PCX picture NAME.pcx (640x350) into the image file\n"
    "NAME.kra beside it, shows it with a strip of its sixteen colours, and after a key loads\n"
    "the image file back to show that it holds the picture; a second key ends the program.\n"
    "NAME is a DOS-style base name without extension, looked up without regard to letter case;\n"
    "a path to an existing picture (in any letter case) is converted under its own name.\n"
    "The screen shows in a window when there is a display; otherwise each byte of standard\n"
    "input is a key, and once input has ended every wait returns at once.\n"
    "\n"
    "Exit status: 0 converted; 1 a picture kraconv cannot read (use `kra import`);\n"
    "2 a wrong command line; 255 a file that cannot be read or written (the error report).\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > DOS_TAIL_CHARS) tail.resize(DOS_TAIL_CHARS);
  return tail;
}

std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

// A picture named by a host path: its folder, and its base name as it is spelt there.
struct PicturePath {
  fs::path folder;
  std::string base;
};

// Where the picture that `argument` names would be: its host folder, and its name there (the
// path's last part, with ".pcx" added when it has no extension of that kind).
struct PictureQuery {
  fs::path folder;
  std::string file;
};
std::optional<PictureQuery> PictureNamed(const std::string& argument) {
  const fs::path path(argument);
  std::string file = path.filename().string();
  // A name with DOS's own separators or a drive is a DOS-style name.
  if (file.empty() || file.find_first_of("\\:*?") != std::string::npos) return std::nullopt;
  if (Upper(path.extension().string()) != ".PCX") file += ".pcx";
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  return PictureQuery{folder, file};
}

bool HasDisplay() {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Where the machine is kept once the run is over (see main).
[[gnu::used]] kra::HostMachine* kept_to_the_end = nullptr;

#ifdef KRA_WINDOW_PROGRAM
// With a display that SDL may reach, the window program runs in this one's place, with the
// same arguments, environment and standard streams: beside this program in the build, in
// ../libexec/kra/ once installed. Where it cannot be started the run goes on without a
// window, as the window program's own does when SDL cannot be loaded.
void HandOverToTheWindowProgram(char** argv) {
  if (!HasDisplay()) return;
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver != nullptr && strcmp(driver, "dummy") == 0) return;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  const std::string path(self, static_cast<size_t>(n));
  const std::string here = path.substr(0, path.rfind('/') + 1);
  for (const char* place : {"", "../libexec/kra/"}) {
    const std::string program = here + place + KRA_WINDOW_PROGRAM;
    execv(program.c_str(), argv);
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace kra;
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    fputs(HELP, stdout);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("kraconv %s\n", KRA_VERSION);
    return 0;
  }
  if (argc >= 2 && strncmp(argv[1], "--", 2) == 0) {
    fprintf(stderr, "kraconv: unknown option %s (kraconv --help tells the usage)\n", argv[1]);
    return EXIT_USAGE;
  }
#ifdef KRA_WINDOW_PROGRAM
  HandOverToTheWindowProgram(argv);
#endif

  const std::string tail = CommandTail(argc, argv);
  DosModelOptions options;
  options.command_tail = tail;
  // A VGA in the 640x350 mode: unlike an EGA it can report its palette registers, so the
  // saved palette block holds the picture's colours.
  auto machine_in = [&options](const fs::path& folder) {
    return std::make_unique<HostMachine>(AdapterFlavour::VGA, folder, options);
  };
  // An argument that names an existing picture, its name in any case (the DOS model's match,
  // so the same spelling wins): the machine's drive is the picture's folder, and the base
  // name is the picture's own.
  std::unique_ptr<HostMachine> machine;
  std::optional<PicturePath> picture;
  if (const std::optional<PictureQuery> query = argc == 2 ? PictureNamed(argv[1]) : std::nullopt) {
    std::error_code ec;
    if (query->folder == "." || fs::is_directory(query->folder, ec)) {
      machine = machine_in(query->folder);
      bool regular_file = false;
      const std::optional<fs::path> found = machine->dos().HostPath(query->file, &regular_file);
      if (found && regular_file) {
        const std::string name = found->filename().string();
        picture = PicturePath{query->folder, name.substr(0, name.size() - 4)};
      } else if (query->folder != ".") {
        machine.reset();
      }
    }
  }
  if (!machine) machine = machine_in(".");
  Platform& platform = machine->platform();

  // Keys come from standard input until the graphics mode opens a window, and again once it
  // has closed; while the window is open, from the window or the terminal.
  StreamKeys stdin_keys(STDIN_FILENO);
  const bool terminal_in = isatty(STDIN_FILENO);
  const bool terminal_out = isatty(STDOUT_FILENO);
  // Standard output's buffering is known here; the C library would otherwise ask the kernel
  // about the stream again at the first line written.
  static char stdout_buffer[BUFSIZ];
  setvbuf(stdout, stdout_buffer, terminal_out ? _IOLBF : _IOFBF, sizeof stdout_buffer);
  HostScreen screen(platform, stdin_keys, stdout, terminal_out, terminal_out || terminal_in);
  // A user who types the keys on a terminal reads the prompt there, even when the output
  // goes to a file.
  if (!terminal_out && terminal_in) screen.EchoTo(stderr);
#ifndef KRA_WINDOW_PROGRAM
  AdapterModel& adapter = machine->adapter();
  std::unique_ptr<Window> window;
  std::unique_ptr<EitherKeys> window_or_terminal;
  // Without a display there is no window to open: SDL is not even loaded.
  const bool display = HasDisplay();
  screen.OnGraphicsMode([&] {
    if (!window && display)
      window = Window::Open([&adapter](uint32_t* pixels) { RenderDisplay(adapter, pixels); });
    if (window) {
      if (terminal_in) {
        window_or_terminal = std::make_unique<EitherKeys>(*window, stdin_keys);
        screen.SetKeys(*window_or_terminal);
      } else {
        screen.SetKeys(*window);
      }
      screen.EchoGraphicsText(false);
    }
  });
  screen.OnTextMode([&] {
    if (!window) return;
    window->Close();
    screen.SetKeys(stdin_keys);
  });
#endif
  // Redirected: standard input or standard output is not a terminal.
  HostRuntime host(machine->memory(), stdout, !terminal_in || !terminal_out, stderr,
                   &machine->dos());
  if (picture && picture->folder != ".") host.SetNamePrefix((picture->folder / "").string());
  Runtime runtime(platform, screen, host);
  Converter converter{platform, screen, runtime};

  // The machine's memory (a megabyte and more) goes back with the process as a whole: freed
  // here, it would first be unmapped piece by piece, in about a twentieth of the conversion's
  // time. Held here, it stays reachable to the end, so leak checkers do not count it.
  auto finish = [&machine] {
    fflush(stdout);
    kept_to_the_end = machine.release();
  };
  int end;
  try {
    end = picture ? ConvertPicture(converter, Text{static_cast<uint16_t>(picture->base.size()),
                                                   picture->base.data()})
                  : KRACONV(converter, Text{static_cast<uint16_t>(tail.size()), tail.data()});
  } catch (const ProgramExit& exit) {
    finish();
    return exit.status;
  }
  finish();
  switch (end) {
    case KRACONV_DONE: return 0;
    case KRACONV_USAGE: return EXIT_USAGE;
    default: return EXIT_REFUSED;
  }
}
