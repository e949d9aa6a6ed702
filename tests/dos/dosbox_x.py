# SPDX-License-Identifier: MIT
"""One DOSBox on an X display of its own (Xvfb), so that xdotool can press real keys in its
window: they reach the emulated keyboard controller as a user's keys would. A session runs in a
fresh folder mounted as C:. Every wait polls; every Xvfb and DOSBox started here is ended by its
process id.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import time

TOOLS = ("dosbox", "Xvfb", "xdotool")


def missing_tool():
    """The first of the programs a session needs that is not installed, or None."""
    for tool in TOOLS:
        if shutil.which(tool) is None:
            return tool
    return None


# The window's size (width, height) on the text screen, by DOSBox machine type.
TEXT_SCREEN_SIZES = {"vgaonly": ("720", "400"), "svga_s3": ("720", "400"), "ega": ("640", "350")}


class StartFailed(Exception):
    pass


class Session:
    """`files`: (host path, DOS name) pairs copied into C:\\; `batches`: DOS name -> command
    lines, written as batch files; `directories`: made in C:\\; `autoexec`: the command lines
    DOSBox runs at C:\\ once it is up."""

    def __init__(self, prefix, machine, autoexec, files=(), batches=None, directories=(),
                 cycles=30000):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.procs = []
        try:
            for name in directories:
                os.mkdir(self.path(name))
            for source, name in files:
                shutil.copy(source, self.path(name))
            for name, lines in (batches or {}).items():
                with open(self.path(name), "w", newline="\r\n") as f:
                    f.write("@echo off\n" + "\n".join(lines) + "\n")
            self.start(machine, autoexec, cycles)
        except BaseException:
            self.close()
            self.cleanup()
            raise

    def start(self, machine, autoexec, cycles):
        self.machine = machine
        conf = self.path("dosbox.conf")
        with open(conf, "w") as f:
            f.write("[sdl]\nfullscreen=false\noutput=surface\n"
                    "[dosbox]\nmachine=%s\nmemsize=16\n"
                    "[cpu]\ncore=normal\ncycles=fixed %d\n"
                    "[mixer]\nnosound=true\n"
                    "[autoexec]\nmount c \"%s\"\nc:\n%s\n"
                    % (machine, cycles, self.folder, "\n".join(autoexec)))
        # On a loaded machine DOSBox now and then ends before its window appears, before any
        # program of ours has run; such a start says nothing about the programs, so it is
        # tried again on a fresh X server. Once the window is there, nothing is retried.
        for attempt in range(3):
            try:
                self.launch(conf)
                return
            except StartFailed as failure:
                print("DOSBox did not start (%s); starting again" % failure)
                self.close()
                self.procs = []
        raise AssertionError("DOSBox did not start in three tries")

    def launch(self, conf):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                 "-screen", "0", "800x600x24"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            raise StartFailed("Xvfb gave no display")
        self.env = dict(os.environ, DISPLAY=":" + number, SDL_AUDIODRIVER="dummy")
        self.env.pop("SDL_VIDEODRIVER", None)
        dosbox = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], env=self.env,
                                  cwd=self.folder, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.procs.append(dosbox)
        try:
            self.window = self.poll(self.find_window, "the DOSBox window")
        except AssertionError as failure:
            raise StartFailed(str(failure))

    def find_window(self):
        r = subprocess.run(["xdotool", "search", "--pid", str(self.procs[-1].pid)],
                           env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ids = r.stdout.split()
        return ids[-1].decode() if ids else None

    def dosbox_ended(self):
        return self.procs[-1].poll() is not None

    def poll(self, probe, what, timeout=60, quiet=False, dosbox_may_end=False):
        """The first true value of `probe()`. A timeout raises AssertionError, or with `quiet`
        gives None; DOSBox ending first raises unless `dosbox_may_end`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = probe()
            if value:
                return value
            if not dosbox_may_end and self.dosbox_ended():
                raise AssertionError("DOSBox ended while waiting for " + what)
            time.sleep(0.05)
        if quiet:
            return None
        raise AssertionError("timed out waiting for %s (the screen: %s)"
                             % (what, self.screenshot("timeout.png")))

    def screenshot(self, name):
        """The X display as a PNG file in the session's folder (kept with KRA_KEEP_DOSBOX=1);
        gives its path."""
        shot = self.path(name)
        with open(shot, "wb") as out:
            xwd = subprocess.Popen(["xwd", "-root", "-silent"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            pnm = subprocess.Popen(["xwdtopnm"], stdin=xwd.stdout, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            xwd.stdout.close()
            subprocess.run(["pnmtopng"], stdin=pnm.stdout, stdout=out, stderr=subprocess.DEVNULL)
            pnm.stdout.close()
            xwd.wait()
            pnm.wait()
        return shot

    def window_size(self):
        window = self.find_window()
        if not window:
            return None
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        fields = dict(f.split("=", 1) for f in r.stdout.decode().split() if "=" in f)
        return fields.get("WIDTH"), fields.get("HEIGHT")

    def settle_in_text_mode(self, still=0.5):
        """Waits until the window has had the text screen's size for `still` seconds. When a
        program ends, DOSBox sets the text mode again and its window changes size; keys
        pressed while it does so can be lost. (On an EGA the text screen and mode 10h have
        the same size: there the wait only sees the size keep still.)"""
        text = TEXT_SCREEN_SIZES.get(self.machine)
        since, last = None, None

        def settled():
            nonlocal since, last
            size = self.window_size()
            if size != last or text and size != text:
                since, last = None, size
                return False
            since = since or time.monotonic()
            return time.monotonic() - since >= still

        self.poll(settled, "the text screen")

    def path(self, name):
        return os.path.join(self.folder, name)

    def wait_for(self, name, timeout=60):
        self.poll(lambda: os.path.exists(self.path(name)), name, timeout)

    def read(self, name, missing_ok=False):
        """The file's bytes; None for a missing file with `missing_ok`."""
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except OSError:
            if missing_ok:
                return None
            raise

    def keys(self, *keys, check=True):
        for key in keys:
            subprocess.run(["xdotool", "key", "--window", self.window, key], env=self.env,
                           check=check, stderr=subprocess.DEVNULL)

    def command(self, text):
        """Types a command line (letters, digits, blanks) at the DOS prompt."""
        self.settle_in_text_mode()
        self.keys(*[("space" if c == " " else c) for c in text.lower()], "Return")

    def quit(self):
        """Ends DOSBox from its prompt, so that it closes every file, the redirected outputs
        that a resident program keeps open among them."""
        # The window goes away with the Return, possibly before xdotool's key release.
        self.settle_in_text_mode()
        self.keys("e", "x", "i", "t")
        self.keys("Return", check=False)
        self.poll(self.dosbox_ended, "DOSBox to end", 20, dosbox_may_end=True)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()

    def cleanup(self):
        if not os.environ.get("KRA_KEEP_DOSBOX"):
            shutil.rmtree(self.folder, ignore_errors=True)
