"""./tavrel run: boots the built live image in QEMU with the sample hard
disk, the serial line on this terminal (Ctrl-A X quits) and a window when a
display is there."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402


def pick_display(headless):
    if headless or not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        return "none"
    try:
        listing = subprocess.run(["qemu-system-aarch64", "-display", "help"], capture_output=True,
                                 text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return "none"
    for ui in ("gtk", "sdl"):
        if ui in listing.split():
            return ui
    return "none"


def main():
    ap = argparse.ArgumentParser(prog="tavrel run")
    ap.add_argument("--gdb", action="store_true", help="wait for a debugger on port 1234")
    ap.add_argument("--smp", type=int, default=4, help="number of processors")
    ap.add_argument("--headless", action="store_true", help="no window, serial line only")
    ap.add_argument("--memory", default="1G")
    opts = ap.parse_args()

    run_dir = tempfile.mkdtemp(prefix="tavrel-run-")
    args = machine.qemu_args(run_dir, smp=opts.smp, memory=opts.memory,
                             live=os.path.join(machine.BUILD, "live.img"),
                             disks=[os.path.join(machine.BUILD, "disk.img")],
                             display=pick_display(opts.headless), serial="mon:stdio",
                             gdb=opts.gdb)
    if opts.gdb:
        kernel = os.path.join(machine.BUILD, "kernel.elf")
        print("tavrel: QEMU waits for a debugger on localhost:1234. In another terminal:\n"
              f"  gdb-multiarch {kernel} -ex 'target remote localhost:1234'\n", flush=True)
    os.execvp(args[0], args)


if __name__ == "__main__":
    main()
