#!/usr/bin/env python3
"""System soak: boots the system on a private test network with a FAT32 and a
ZuzoviVA disk and keeps it busy for MINUTES (default 60) with a mix of shell,
file, application, package and network commands, checking every answer.
`mem` is sampled after each round: free memory must come back to what it was
after the first round (which takes the one-time allocations), and no command
may hang (each has a deadline).

  soak.py [MINUTES] [--rounds N]

Prints one line per round and a summary; exit status 0 when every check held."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import machine  # noqa: E402
import repo_server  # noqa: E402
import testnet  # noqa: E402

PROMPT = machine.PROMPT
MEM = re.compile(r"Available memory: (\d+) MiB, free: (\d+) MiB, used: (\d+) MiB\n")


class Failure(Exception):
    pass


class Soak:
    def __init__(self, m, net):
        self.m, self.net = m, net
        self.commands = 0

    def run(self, line, timeout=60):
        try:
            out = self.m.run(line, timeout)
        except (TimeoutError, EOFError) as e:
            raise Failure(f"'{line}' did not come back to the prompt: {e}")
        self.commands += 1
        return out

    def expect(self, line, want, timeout=60):
        out = self.run(line, timeout)
        ok = want(out) if callable(want) else out == want
        if not ok:
            raise Failure(f"'{line}' answered {out[:600]!r}")
        return out

    def mem_free(self):
        out = self.run("mem")
        match = MEM.fullmatch(out)
        if not match:
            raise Failure(f"mem answered {out!r}")
        return int(match.group(2))

    def files(self, volume, k):
        """Writes, reads back, lists and removes files and directories."""
        d = f"soak{k % 3}"
        body = f"round {k} on {volume}: " + "x" * (1 + k % 50)
        self.expect(f"mkdir {d}", "")
        self.expect(f"echo {body} > {d}/note.txt", "")
        self.expect(f"echo second {k} > {d}/A_Rather_Long_File_Name_{k % 7}.txt", "")
        self.expect(f"cat {d}/note.txt", body + "\n")
        self.expect(f"ls {d}", lambda o: "note.txt" in o and f"A_Rather_Long_File_Name_{k % 7}.txt" in o)
        self.expect(f"echo replaced > {d}/note.txt", "")
        self.expect(f"cat {d}/note.txt", "replaced\n")
        self.expect(f"rm {d}", lambda o: f"rm: failed to delete '{d}'" in o)
        self.expect(f"rm {d}/note.txt", "")
        self.expect(f"rm {d}/A_Rather_Long_File_Name_{k % 7}.txt", "")
        self.expect(f"rm {d}", "")
        self.expect(f"cat {d}/note.txt", f"cat: failed to read file: {d}/note.txt\n")

    def network(self, k):
        n = 1000 + (k * 7919) % 30000
        url = f"http://10.0.2.2/_test/bytes/{n}"
        body = repo_server.pattern(n).decode()
        shown = body if body.endswith("\n") else body + "\n"
        self.expect(f"curl {url}", f"Fetching {url} ...\n" + shown, timeout=120)
        self.expect("ping 10.0.2.2", lambda o: "4 packets transmitted, 4 packets received" in o, timeout=60)
        url = "http://10.0.2.2/repo/missing.tsapp"
        self.expect(f"curl {url}", f"Fetching {url} ...\ncurl error: code -404\n")

    def packages(self):
        out = self.expect("tsapp install hello", lambda o: "[SUCCESS] Installed '/hello.tsapp'" in o,
                          timeout=120)
        self.expect("run hello.tsapp", lambda o: o.endswith("hello: all checks passed\n"))
        self.expect("rm hello.tsapp", "")
        return out

    def shell(self):
        self.expect("version", "Tavrel 0.7 (aarch64)\n")
        self.expect("echo a   b", "a b\n")
        self.expect("uptime", lambda o: re.fullmatch(r"Uptime: \d+ h \d+ m \d+ s\n", o) is not None)
        self.expect("frobnicate", "command not found: frobnicate  (type 'help')\n")
        self.expect("tasks", lambda o: len(o) > 0)
        self.expect("ifconfig", lambda o: "Status:   ONLINE" in o)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("minutes", nargs="?", type=float, default=60)
    ap.add_argument("--rounds", type=int, default=0, help="stop after this many rounds")
    a = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("soak: the private test network needs root")
    tmp = tempfile.mkdtemp(prefix="tavrel-soak-")
    fat = os.path.join(tmp, "fat.img")
    zv = os.path.join(tmp, "zv.img")
    part = fat + ".part"
    subprocess.run(["mkfs.fat", "-F", "32", "-S", "512", "-s", "1", "-n", "SOAK", "-C", part,
                    str(64 * 1024)], check=True, capture_output=True)
    with open(fat, "wb") as f:
        f.truncate((64 + 1) << 20)
    subprocess.run(["sfdisk", "--quiet", fat], input=b"label: dos\nstart=2048, type=c\n", check=True,
                   capture_output=True)
    subprocess.run(["dd", f"if={part}", f"of={fat}", "bs=1M", "seek=1", "conv=notrunc", "status=none"],
                   check=True)
    os.remove(part)
    with open(zv, "wb") as f:
        f.truncate(64 << 20)
    deadline = a.minutes * 60
    started = time.monotonic()
    net = testnet.TestNet(mode="user", lifetime=int(deadline) + 900).start()
    m = machine.Machine(smp=2, disks=[fat, zv], network=net, deadline=int(deadline) + 600,
                        copy_images=False)
    s = Soak(m, net)
    samples = []
    rounds = 0
    try:
        m.wait_for(PROMPT, timeout=120)
        s.expect("mkfs zuzoviva vdb SOAK", lambda o: "[SUCCESS] vdb formatted and mounted as zuzoviva." in o,
                 timeout=120)
        while True:
            for volume, dev in (("FAT32", "vda1"), ("ZuzoviVA", "vdb")):
                s.expect(f"mount {dev}", lambda o: "mounted" in o)
                s.files(volume, rounds)
                s.packages()
            s.network(rounds)
            s.shell()
            free = s.mem_free()
            samples.append(free)
            rounds += 1
            print(f"round {rounds}: {s.commands} commands, free {free} MiB, "
                  f"{time.monotonic() - started:.0f} s", flush=True)
            if (a.rounds and rounds >= a.rounds) or time.monotonic() - started >= deadline:
                break
        base = samples[0]
        print(f"soak: {rounds} rounds, {s.commands} commands in {time.monotonic() - started:.0f} s; "
              f"free memory after round 1 {base} MiB, lowest {min(samples)}, highest {max(samples)}, "
              f"at the end {samples[-1]}")
        if samples[-1] != base:
            raise Failure(f"free memory went from {base} MiB to {samples[-1]} MiB")
        if "PANIC" in m.text() or "exception " in m.text():
            raise Failure("the kernel reported a fault:\n" + m.text()[-2000:])
        print("soak: passed")
        return 0
    except Failure as e:
        print(f"soak: FAILED after {rounds} rounds, {s.commands} commands: {e}", flush=True)
        print(m.text()[-3000:])
        return 1
    finally:
        m.stop()
        net.cleanup()
        for f in (fat, zv):
            if os.path.exists(f):
                os.remove(f)
        os.rmdir(tmp)


if __name__ == "__main__":
    sys.exit(main())
