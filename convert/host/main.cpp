// kraconv: the converter on the host, over the models of the adapter and of DOS. The current
// directory is drive C:'s current directory; the arguments, joined with one blank, are the
// command tail.
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "convert/converter.h"
#include "convert/host/display_frame.h"
#include "convert/host/host_runtime.h"
#include "convert/host/host_screen.h"
#include "convert/host/keys.h"
#include "convert/host/window.h"
#include "lowlevel/host/host_machine.h"

namespace {

// DOS hands a program at most 126 characters after its name.
constexpr size_t DOS_TAIL_CHARS = 126;

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    tail += ' ';
    tail += argv[i];
  }
  if (tail.size() > DOS_TAIL_CHARS) tail.resize(DOS_TAIL_CHARS);
  return tail;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kra;
  const std::string tail = CommandTail(argc, argv);

  DosModelOptions options;
  options.command_tail = tail;
  // A VGA in the 640x350 mode: unlike an EGA it can report its palette registers, so the
  // saved palette block holds the picture's colours.
  auto machine = std::make_unique<HostMachine>(AdapterFlavour::VGA, ".", options);
  Platform& platform = machine->platform();
  AdapterModel& adapter = machine->adapter();

  // Keys come from standard input until the graphics mode opens a window, and again once it
  // has closed; a user without a window reads the prompt on the terminal.
  StreamKeys stdin_keys(STDIN_FILENO);
  const bool terminal = isatty(STDOUT_FILENO);
  HostScreen screen(platform, stdin_keys, stdout, terminal, terminal);
  std::unique_ptr<Window> window;
  screen.OnGraphicsMode([&] {
    if (!window)
      window = Window::Open([&adapter](uint32_t* pixels) { RenderDisplay(adapter, pixels); });
    if (window) {
      screen.SetKeys(*window);
      screen.EchoGraphicsText(false);
    }
  });
  screen.OnTextMode([&] {
    if (!window) return;
    window->Close();
    screen.SetKeys(stdin_keys);
  });
  HostRuntime host(machine->memory(), stdout, HostRuntime::StandardStreamsRedirected());
  Runtime runtime(platform, screen, host);
  Converter converter{platform, screen, runtime};

  int status;
  try {
    status = KRACONV(converter, Text{static_cast<uint16_t>(tail.size()), tail.data()});
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  fflush(stdout);
  return status;
}
