"""Bad input at the serial line: 10^5 random bytes mixed with escape
sequences, overlong UTF-8 and cut-off sequences leave the shell answering,
and a line longer than the editor holds is refused with a message instead
of running what was left of it."""

import random
import time

import pytest

import machine

PROMPT = machine.PROMPT
SHARED_MACHINES = ("shell",)  # started once, see conftest.py
TOO_LONG = "line too long: at most 120 characters, nothing was run\n"


@pytest.fixture(scope="module")
def shell():
    m = machine.Machine(deadline=600)
    try:
        m.wait_for(PROMPT, timeout=120)
        yield m
    finally:
        m.stop()


def noise(n, seed=16):
    """n bytes: mostly random, with runs of the sequences a terminal sends
    (cursor keys, Home/End/Delete, unknown CSI, Escape alone) and broken
    UTF-8 (overlong forms, surrogates, stray continuations, cut-off starts)."""
    r = random.Random(seed)
    pieces = [b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D", b"\x1b[H", b"\x1b[F", b"\x1b[3~",
              b"\x1b[1~", b"\x1b[4~", b"\x1b[99;99H", b"\x1b[", b"\x1b", b"\x1bO", b"\x1b[Z",
              b"\xc0\xaf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\x80\x80", b"\xf4\x90\x80\x80",
              b"\xf0\x9f", b"\xe2\x82", "çğüşıöÇĞÜŞİÖ€".encode(), b"\x7f\x08", b"\x00\x03\x04\x1a"]
    out = bytearray()
    while len(out) < n:
        if r.random() < 0.3:
            out += r.choice(pieces)
        else:
            # Random bytes, but no line ends: those are placed below so that
            # no random text ever runs as a command.
            out += bytes(b for b in r.randbytes(r.randint(1, 40)) if b not in (0x0a, 0x0d))
    return bytes(out[:n])


def test_random_bytes_and_escape_sequences_leave_the_shell_answering(shell):
    data = noise(100_000)
    # Sent in pieces, reading the echo meanwhile so neither side stalls; a
    # Backspace storm ends each piece so the line never runs.
    for i in range(0, len(data), 2000):
        shell.send(data[i:i + 2000] + b"\x15" + b"\x7f" * 130)
        shell.settle(quiet=0.05, timeout=5)
    shell.settle(quiet=1.0, timeout=60)
    # Whatever half-sequence is still open is closed by ordinary keys.
    shell.send(b"\x1b[D" * 4 + b"\x7f" * 200)
    shell.settle(quiet=0.5, timeout=30)
    start = len(shell.output)
    shell.send(b"\r")
    shell.wait_for(PROMPT, timeout=30, start=start)
    assert shell.run("echo alive after noise") == "alive after noise\n"
    assert shell.run("version") == "Tavrel 0.7 (aarch64)\n"
    text = shell.text()
    assert "PANIC" not in text and "exception " not in text


def test_noise_with_line_ends_runs_nothing_harmful_and_keeps_answering(shell):
    # Random lines that do reach Enter: each is refused, unknown or harmless.
    r = random.Random(61)
    for _ in range(40):
        line = bytes(b for b in r.randbytes(r.randint(1, 300)) if b not in (0x0a, 0x0d, 0x1b))
        shell.send(b"x" + line + b"\r")
        shell.settle(quiet=0.05, timeout=5)
    shell.settle(quiet=1.0, timeout=30)
    assert shell.run("echo still here") == "still here\n"


@pytest.mark.parametrize("line,out", [
    ("echo " + "x" * 115, "x" * 115 + "\n"),            # exactly 120 characters run
    ("echo " + "x" * 116, TOO_LONG),                     # one more is refused whole
    ("echo " + "y" * 300, TOO_LONG),
    ("echo " + "ç" * 200, TOO_LONG),                     # counted in characters, not bytes
    ("ls " + "/deep" * 40, TOO_LONG),
])
def test_overlong_lines_are_refused_with_a_message(shell, line, out):
    assert shell.run(line) == out


def test_a_refused_line_can_be_recalled_and_shortened(shell):
    assert shell.run("echo " + "z" * 130) == TOO_LONG
    start = len(shell.output)
    # Up brings back the kept 120 characters; Home, then Delete the "echo "
    # and type a shorter command in front of what is left.
    shell.send(b"\x1b[A" + b"\x1b[H" + b"\x1b[3~" * 120 + b"echo short\r")
    end = shell.wait_for(PROMPT, timeout=30, start=start)
    text = shell.output[start:end].decode("utf-8", "replace").replace("\r\n", "\n")
    assert text.endswith("short\n" + PROMPT), text[-300:]
