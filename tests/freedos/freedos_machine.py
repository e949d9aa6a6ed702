# SPDX-License-Identifier: MIT
"""One PC in QEMU booting the FreeDOS floppy, with a hard disk of our own as C:.

The floppy is a copy of the image named by KRA_FREEDOS_IMAGE with AUTOEXEC.BAT replaced; the
hard disk is a fresh FAT16 image, partitioned, that holds the programs and fixtures of a test.
Keys go in through the QEMU monitor's sendkey (real key presses at the emulated keyboard
controller), the screen comes out through screendump, our own programs report over the first
serial port (a file on the host), and files come back through mtools once QEMU has ended.
Every QEMU started here is ended by its process id.
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time

TOOLS = ("qemu-system-i386", "mcopy", "mattrib", "mkfs.fat", "pnmtopng")

# The disk's geometry. FreeDOS reads a partition of a non-LBA type through the BIOS in
# cylinders, heads and sectors taken from the boot sector, so the boot sector and the partition
# table carry the geometry that QEMU's BIOS gives the disk (16 heads, 63 sectors a track), and
# the partition starts at the first track boundary.
HEADS, SECTORS, CYLINDERS = 16, 63, 32
PARTITION_START = SECTORS
DISK_OFFSET = PARTITION_START * 512

# Characters typed at the prompt, as QEMU key names.
KEY_NAMES = {" ": "spc", ".": "dot", "\\": "backslash", "-": "minus", "\n": "ret",
             ">": "shift-dot", ":": "shift-semicolon", "_": "shift-minus"}


def tool(name):
    """The path of a program; mkfs.fat lives in /usr/sbin, which a user's PATH may lack."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def missing_tool():
    for name in TOOLS:
        if tool(name) is None:
            return name
    return None


def _chs(lba):
    cylinder, rest = divmod(lba, HEADS * SECTORS)
    head, sector = divmod(rest, SECTORS)
    return bytes([head, ((cylinder >> 2) & 0xC0) | (sector + 1), cylinder & 0xFF])


def make_disk(path):
    """An empty FAT16 disk: a partition table with one primary FAT16 partition from sector
    63 to the end of the disk."""
    total = HEADS * SECTORS * CYLINDERS
    count = total - PARTITION_START
    with open(path, "wb") as f:
        f.truncate(total * 512)
        mbr = bytearray(512)
        mbr[446:462] = (b"\x80" + _chs(PARTITION_START) + b"\x06" + _chs(total - 1)
                        + struct.pack("<II", PARTITION_START, count))
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
    subprocess.run([tool("mkfs.fat"), "-F", "16", "-n", "KRATEST", "-g", "%d/%d" % (HEADS, SECTORS),
                    "-h", str(PARTITION_START), "--offset=%d" % PARTITION_START, path,
                    str(count // 2)], check=True, stdout=subprocess.DEVNULL)


def _mtools_env():
    return dict(os.environ, MTOOLS_SKIP_CHECK="1")


class Machine:
    """`files`: (host path or bytes, DOS name, attributes such as "+h") to put on C:;
    `autoexec`: the command lines of AUTOEXEC.BAT, run on C: once DOS is up."""

    def __init__(self, image, autoexec, files=(), prefix="kra-freedos-"):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.proc = None
        self.monitor = None
        self.serial_path = self.path("serial.txt")
        try:
            floppy = self.path("floppy.img")
            shutil.copyfile(image, floppy)
            os.chmod(floppy, 0o644)
            batch = self.path("AUTOEXEC.BAT")
            with open(batch, "w", newline="\r\n") as f:
                f.write("@ECHO OFF\nC:\n" + "\n".join(autoexec) + "\n")
            self._mtools(["mcopy", "-o", "-i", floppy, batch, "::AUTOEXEC.BAT"])
            self.disk = self.path("disk.img")
            make_disk(self.disk)
            for source, name, *attributes in files:
                if isinstance(source, bytes):
                    host = self.path("put.tmp")
                    with open(host, "wb") as f:
                        f.write(source)
                    source = host
                self._mtools(["mcopy", "-o", "-i", self._c(), source, "::" + name])
                for a in attributes:
                    self._mtools(["mattrib", "-i", self._c(), a, "::" + name])
            self._start(floppy)
        except BaseException:
            self.close()
            raise

    def path(self, name):
        return os.path.join(self.folder, name)

    def _c(self):
        return "%s@@%d" % (self.disk, DISK_OFFSET)

    def _mtools(self, args, **kw):
        return subprocess.run(args, env=_mtools_env(), check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, **kw)

    def _start(self, floppy):
        sock = self.path("monitor.sock")
        # TCG: under KVM on these machines the boot takes many times longer. The emulated
        # clock counts instructions (64 ns each, a CPU of some 16 MIPS) instead of following
        # the host's: on a loaded host a starved CPU otherwise sees its BIOS's disk timeouts
        # run out, and the kernel's disk set-up hangs. Emulated time then runs faster or
        # slower than the host's, so the tests count timer ticks inside the machine and wait
        # for reports, never for a fixed time before a step.
        self.proc = subprocess.Popen(
            ["qemu-system-i386", "-accel", "tcg", "-icount", "shift=6", "-m", "16",
             "-cpu", "pentium", "-display", "none", "-nodefaults", "-vga", "std",
             # A real keyboard controller takes about a millisecond to fetch the next byte
             # from the keyboard, so a keyboard handler that reads port 60h and then passes
             # the interrupt on (the BIOS reads the port again) sees the same byte twice.
             # Without throttling, QEMU hands out the next queued byte at once, and when keys
             # come faster than the guest serves their interrupts, that byte is lost.
             "-global", "i8042.kbd-throttle=on",
             "-drive", "file=%s,if=floppy,format=raw" % floppy,
             "-drive", "file=%s,if=ide,format=raw" % self.disk, "-boot", "a",
             "-monitor", "unix:%s,server,nowait" % sock, "-serial", "file:" + self.serial_path],
            stdout=subprocess.DEVNULL, stderr=open(self.path("qemu.log"), "wb"))
        deadline = time.monotonic() + 20
        while True:
            try:
                s = socket.socket(socket.AF_UNIX)
                s.connect(sock)
                break
            except OSError:
                s.close()
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("QEMU did not start: " + self.qemu_log())
                time.sleep(0.05)
        self.monitor = s
        self.monitor.settimeout(20)
        self._monitor_reply()

    def qemu_log(self):
        try:
            with open(self.path("qemu.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def _monitor_reply(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.monitor.recv(4096)
            if not chunk:
                raise AssertionError("the QEMU monitor closed")
            data += chunk
        return data

    def command(self, line):
        """One monitor command, answered before this returns."""
        self.monitor.sendall(line.encode() + b"\n")
        return self._monitor_reply()

    def key(self, name):
        """One key press and release: a QEMU key name such as `ret` or `ctrl-ret`."""
        self.command("sendkey " + name)
        time.sleep(0.12)

    def type(self, text):
        for ch in text:
            if ch.isupper():
                self.key("shift-" + ch.lower())
            else:
                self.key(KEY_NAMES.get(ch, ch))

    def run(self, line):
        """Types a command line at the prompt, Enter included."""
        self.type(line + "\n")

    def screen(self):
        """The screen as QEMU shows it: (width, height, RGB bytes)."""
        name = self.path("screen.ppm")
        self.command("screendump " + name)
        with open(name, "rb") as f:
            data = f.read()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        width, height = int(m.group(1)), int(m.group(2))
        return width, height, data[m.end():]

    def save_png(self, screen, name):
        """Keeps a screen as PNG in the session's folder, for whoever looks into a failure."""
        width, height, rgb = screen
        ppm = self.path(name + ".ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (width, height) + rgb)
        with open(self.path(name), "wb") as out:
            subprocess.run(["pnmtopng", ppm], stdout=out, stderr=subprocess.DEVNULL)
        os.remove(ppm)

    def serial(self):
        try:
            with open(self.serial_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def lines(self):
        return self.serial().split("\n")[:-1]

    def wait_line(self, pattern, start=0, timeout=30):
        """The index and match of the first complete serial line from `start` on that matches
        `pattern`; the index of the next line to look at is index + 1."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            lines = self.lines()
            for i in range(start, len(lines)):
                m = regex.match(lines[i])
                if m:
                    return i, m
            if self.proc.poll() is not None:
                raise AssertionError("QEMU ended while waiting for %r" % pattern)
            if time.monotonic() > deadline:
                try:
                    self.save_png(self.screen(), "timeout.png")
                except (OSError, AssertionError):
                    pass
                raise AssertionError("timed out waiting for %r (the screen: %s); serial lines: "
                                     "%r" % (pattern, self.path("timeout.png"), lines[start:]))
            time.sleep(0.05)

    def quit(self):
        """Ends QEMU; the disk can be read from then on."""
        if self.proc and self.proc.poll() is None:
            try:
                self.monitor.sendall(b"quit\n")
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        self.close()

    def close(self):
        if self.monitor:
            self.monitor.close()
            self.monitor = None
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def files(self):
        """Name -> attribute letters (A, H, S, R) of every file in C:\\."""
        out = self._mtools(["mattrib", "-i", self._c(), "::*"]).stdout.decode()
        found = {}
        for line in out.splitlines():
            m = re.match(r"^(.{8,})\s+::?/?(\S+)$", line)
            if m:
                found[m.group(2).upper()] = m.group(1).replace(" ", "")
        return found

    def read(self, name):
        r = subprocess.run(["mcopy", "-n", "-i", self._c(), "::" + name, "-"],
                           env=_mtools_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            return None
        return r.stdout

    def cleanup(self):
        self.close()
        shutil.rmtree(self.folder, ignore_errors=True)
