# SPDX-License-Identifier: MIT
"""Runs DOS programs in DOSBox headless and hands back what they left in their folder.

A run copies the given files into a fresh folder, mounts it as C: and runs the command lines
there from a batch file (standard output redirected to files in that folder is how a test
reads a program's console text). It records each command's exit status: DOSBox's own exit
status is always 0, so `if errorlevel N` sets a variable, counting up from 0 so that the last
one set is the exact status, and the batch writes it into ERRn.TXT. Headless (SDL's dummy
drivers) and always under `timeout`, so a program that hangs ends the run, not the test.
"""
import os
import shutil
import subprocess
import tempfile


class Run:
    def __init__(self, folder, statuses, log):
        self.folder = folder
        self.statuses = statuses
        self.log = log

    def path(self, name):
        return os.path.join(self.folder, name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def text(self, name):
        return self.read(name).decode("cp437")

    def exists(self, name):
        return os.path.exists(self.path(name))

    def cleanup(self):
        if not os.environ.get("KRA_KEEP_DOSBOX"):
            shutil.rmtree(self.folder, ignore_errors=True)


def run(commands, files=(), machine="vgaonly", timeout=60, cycles="max"):
    """`commands`: DOS command lines; each may end in a redirection. `files`: host paths copied
    into C:\\ under their upper-case base names. Returns a Run whose statuses[i] is the exit
    status of commands[i], or None when it did not finish."""
    folder = tempfile.mkdtemp(prefix="kra-dosbox-")
    for f in files:
        shutil.copy(f, os.path.join(folder, os.path.basename(f).upper()))
    batch = ["@echo off"]
    for i, command in enumerate(commands):
        batch.append(command)
        # A false `if` still applies its redirection, so the status is gathered in a
        # variable first and written once.
        for n in range(256):
            batch.append("if errorlevel %d set KRA_STATUS=%d" % (n, n))
        batch.append("echo %%KRA_STATUS%% > ERR%d.TXT" % i)
    # The batch is a file of its own: DOSBox's [autoexec] holds only a few lines.
    with open(os.path.join(folder, "RUN.BAT"), "w", newline="\r\n") as f:
        f.write("\n".join(batch) + "\n")
    conf = os.path.join(folder, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(
            "[sdl]\nfullscreen=false\noutput=surface\n"
            "[dosbox]\nmachine=%s\nmemsize=16\n"
            "[cpu]\ncore=normal\ncputype=auto\ncycles=%s\n"
            "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
            "[autoexec]\nmount c \"%s\"\nc:\ncall RUN.BAT\nexit\n" % (machine, cycles, folder))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    env.pop("DISPLAY", None)
    proc = subprocess.run(
        ["timeout", "-k", "5", str(timeout), "dosbox", "-conf", conf, "-noconsole"],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=folder)
    statuses = []
    for i in range(len(commands)):
        p = os.path.join(folder, "ERR%d.TXT" % i)
        if os.path.exists(p):
            with open(p) as f:
                statuses.append(int(f.read().strip()))
        else:
            statuses.append(None)
    return Run(folder, statuses, proc.stdout.decode("latin-1"))
