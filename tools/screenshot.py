"""./tavrel screenshot FILE.png: saves the screen of the machine that
`./tavrel run` started last, through its QMP socket (QEMU's screendump,
as PNG; a QEMU that only writes PPM gets its picture converted here)."""

import os
import shutil
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402


def ppm_to_png(ppm_path, png_path):
    """Converts QEMU's binary PPM (P6, maxval 255) into an RGB PNG."""
    data = open(ppm_path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single blank after maxval
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    stride = width * 3
    raw = b"".join(b"\x00" + data[pos + y * stride:pos + (y + 1) * stride] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2 or not sys.argv[1].lower().endswith(".png"):
        print("usage: ./tavrel screenshot FILE.png", file=sys.stderr)
        return 2
    target = os.path.abspath(sys.argv[1])
    try:
        run_dir = open(machine.LAST_RUN).read().strip()
        qmp = machine.Qmp(os.path.join(run_dir, "qmp.sock"))
    except (OSError, ValueError):
        print("tavrel: no machine started by ./tavrel run is running", file=sys.stderr)
        return 1
    # QEMU writes the picture itself, into the run directory it can reach.
    shot = tempfile.mktemp(prefix="screenshot-", dir=run_dir)
    try:
        reply = qmp.command("screendump", filename=shot + ".png", format="png")
        if "error" not in reply:
            shutil.move(shot + ".png", target)
        else:
            reply = qmp.command("screendump", filename=shot + ".ppm")
            if "error" in reply:
                print(f"tavrel: screendump failed: {reply['error'].get('desc', reply['error'])}",
                      file=sys.stderr)
                return 1
            ppm_to_png(shot + ".ppm", target)
            os.remove(shot + ".ppm")
    finally:
        qmp.close()
    print(f"tavrel: screen saved to {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
