"""The private test network: a network namespace where nothing but loopback
(and, for the DHCP setup, one tap device) exists, with dnsmasq answering DNS
and the package repository server on port 80. Every QEMU run with a network
card runs inside one, so QEMU's user network can reach nothing outside.

Two setups:
  "user"  QEMU's user network (slirp): its DHCP, gateway 10.0.2.2, DNS
          10.0.2.3 forwarded to dnsmasq on the namespace's 127.0.0.1, TCP to
          10.0.2.2:80 reaching the repository server on 127.0.0.1:80.
  "tap"   a tap device in the namespace on the test subnet 198.18.7.0/24,
          dnsmasq serving DHCP, DNS and the repository at 198.18.7.1, so a
          lease is known to come from a real DHCP server.

Three ways in:
  TestNet(...).start() as root creates a named namespace with `ip netns`
  and removes it in stop(); processes are ended by their recorded PIDs.
  TestNet(...).start() as any other user starts one holder process under
  `unshare --user --map-root-user --net --mount` (the arrangement `./tavrel
  run` uses) and runs everything else in its namespaces through `nsenter`;
  stop() ends the holder by its PID and the namespaces go with it. Only the
  "tap" setup needs /dev/net/tun to be open to the caller.
  `testnet.py inside -- CMD...`, started under `unshare --user
  --map-root-user --net --mount`, builds the same arrangement in the
  namespace it finds itself in (no root needed) and runs CMD there; the
  namespace ends with its last process. This is what `./tavrel run` uses.
"""

import argparse
import errno
import itertools
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("TAVREL_BUILD") or os.path.join(ROOT, "build")
DNSMASQ = "/usr/sbin/dnsmasq"
DEFAULT_REPO_HOST = "repo.tavrel.test"

USER_GATEWAY = "10.0.2.2"
TAP_NAME = "tavtap0"
TAP_ADDRESS = "198.18.7.1"
TAP_PREFIX = 24
TAP_RANGE = ("198.18.7.50", "198.18.7.59")
TAP_MASK = "255.255.255.0"

NETDEV_USER = ["-netdev", "user,id=n0", "-device", "virtio-net-device,netdev=n0"]

_counter = itertools.count()


def repo_host(build=None):
    """TSAPP_REPO_HOST as the kernel was built with it: the environment, then
    the build's CMake cache, then the default."""
    if os.environ.get("TSAPP_REPO_HOST"):
        return os.environ["TSAPP_REPO_HOST"]
    cache = os.path.join(build or BUILD, "CMakeCache.txt")
    try:
        with open(cache) as f:
            for line in f:
                if line.startswith("TSAPP_REPO_HOST:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return DEFAULT_REPO_HOST


def _wait(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    raise RuntimeError(f"test network: {what} did not come up within {timeout}s")


def tap_usable():
    """Whether this process may create and open tap devices (root, or a
    /dev/net/tun open to everyone)."""
    try:
        os.close(os.open("/dev/net/tun", os.O_RDWR))
        return True
    except OSError as e:
        return e.errno not in (errno.EACCES, errno.EPERM, errno.ENOENT)


class TestNet:
    """One private network. `mode` is "user" or "tap"; `http_port` adds
    Python's own http.server (HTTP/1.0) on that port beside the repository
    server; `dns=False` leaves port 53 to a test's own server; the
    repository server's answers are chunked with `chunked=True`."""

    def __init__(self, mode="user", host=None, folders=None, http_port=None, lifetime=3600,
                 inside=False, run_dir=None, dns=True, chunked=False):
        assert mode in ("user", "tap")
        self.mode = mode
        self.dns = dns
        self.chunked = chunked
        # Not root: a user namespace of our own instead of `ip netns`.
        self.userns = not inside and os.geteuid() != 0
        self.holder = None
        self.host = host or repo_host()
        # The built repository (packages and their index) first, then the
        # project's own repo/ folder.
        self.folders = folders or [os.path.join(BUILD, "repo"), os.path.join(ROOT, "repo")]
        self.http_port = http_port
        self.lifetime = lifetime
        self.inside = inside
        self.ns = None if inside or self.userns else f"tav-{os.getpid()}-{next(_counter)}"
        self.run_dir = run_dir or tempfile.mkdtemp(prefix="tavrel-net-")
        self.procs = []
        self.started = False

    # -- what the guest sees --------------------------------------------------
    @property
    def server_ip(self):
        """Where the guest reaches the repository and the HTTP servers."""
        return USER_GATEWAY if self.mode == "user" else TAP_ADDRESS

    @property
    def cname(self):
        """A name dnsmasq answers with a CNAME to the repository host."""
        return "mirror." + self.host

    def exec_prefix(self):
        if self.inside:
            return []
        if self.userns:
            # Our own uid is root in there; setgroups is not ours to call.
            return ["nsenter", f"--target={self.holder.pid}", "--user", "--net", "--mount",
                    "--preserve-credentials"]
        return ["ip", "netns", "exec", self.ns]

    def qemu_args(self):
        if self.mode == "user":
            return list(NETDEV_USER)
        return ["-netdev", f"tap,id=n0,ifname={TAP_NAME},script=no,downscript=no",
                "-device", "virtio-net-device,netdev=n0"]

    def path(self, name):
        return os.path.join(self.run_dir, name)

    def requests(self):
        """Request lines the repository server saw, with their Host lines."""
        try:
            with open(self.path("requests.log")) as f:
                return [line.rstrip("\n") for line in f]
        except OSError:
            return []

    def dns_log(self):
        try:
            with open(self.path("dnsmasq.log")) as f:
                return f.read()
        except OSError:
            return ""

    # -- set-up and teardown --------------------------------------------------
    def _ip(self, *args):
        if self.userns:
            cmd = self.exec_prefix() + ["ip"] + list(args)
        else:
            cmd = ["ip"] + (["-n", self.ns] if self.ns else []) + list(args)
        subprocess.run(cmd, check=True, capture_output=True, timeout=10)

    def _start_holder(self):
        """The process whose user, network and mount namespaces the network
        lives in; it sleeps until stop() ends it."""
        self.holder = subprocess.Popen(["unshare", "--user", "--map-root-user", "--net", "--mount", "--",
                                        "sleep", str(int(self.lifetime) + 60 if self.lifetime else 86400)],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
        mine = os.readlink("/proc/self/ns/net")

        def entered():
            try:
                return os.readlink(f"/proc/{self.holder.pid}/ns/net") != mine
            except OSError:
                return False
        _wait(lambda: entered() or self.holder.poll() is not None, 10, "the user namespace")
        if self.holder.poll() is not None:
            raise RuntimeError("unshare failed: " + self.holder.stderr.read().decode(errors="replace"))

    def _spawn(self, args, **kw):
        p = subprocess.Popen(self.exec_prefix() + args, stdin=subprocess.DEVNULL,
                             stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def start(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def _start(self):
        resolv = self.path("resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\n")
        if self.inside or self.userns:
            if self.userns:
                self._start_holder()
            self._ip("link", "set", "lo", "up")
            # QEMU's user network forwards the guest's DNS to the resolvers
            # in /etc/resolv.conf: only ours, in this mount namespace.
            subprocess.run(self.exec_prefix() + ["mount", "--bind", resolv, "/etc/resolv.conf"], check=True,
                           timeout=10)
        else:
            subprocess.run(["ip", "netns", "add", self.ns], check=True, capture_output=True, timeout=10)
            self.started = True
            self._ip("link", "set", "lo", "up")
            os.makedirs(f"/etc/netns/{self.ns}", exist_ok=True)
            shutil.copyfile(resolv, f"/etc/netns/{self.ns}/resolv.conf")
        if self.mode == "tap":
            self._ip("tuntap", "add", "dev", TAP_NAME, "mode", "tap")
            self._ip("addr", "add", f"{TAP_ADDRESS}/{TAP_PREFIX}", "dev", TAP_NAME)
            self._ip("link", "set", TAP_NAME, "up")

        listen = "127.0.0.1" if self.mode == "user" else TAP_ADDRESS
        dns_log = self.path("dnsmasq.log")
        # In a user namespace dnsmasq cannot change its user or groups: its
        # debug mode (no daemon, no privilege change) is the one that runs.
        fg = ["--no-daemon"] if self.inside or self.userns else ["--keep-in-foreground", "--user=root"]
        args = [DNSMASQ, "--conf-file=/dev/null"] + fg + [
                "--no-resolv", "--no-hosts", "--no-poll", f"--listen-address={listen}",
                "--bind-interfaces", "--port=53", "--address=/#/",
                f"--host-record={self.host},{self.server_ip}", f"--cname={self.cname},{self.host}",
                f"--pid-file={self.path('dnsmasq.pid')}", "--log-queries",
                f"--log-facility={dns_log}"]
        if not self.dns:
            args[args.index("--port=53")] = "--port=0"  # no DNS: port 53 is the test's
        if self.mode == "tap":
            args += [f"--dhcp-range={TAP_RANGE[0]},{TAP_RANGE[1]},{TAP_MASK},10m",
                     f"--dhcp-option=option:router,{TAP_ADDRESS}",
                     f"--dhcp-option=option:dns-server,{TAP_ADDRESS}",
                     f"--dhcp-leasefile={self.path('leases')}", "--dhcp-authoritative",
                     # No three-second ping of an address before offering it:
                     # the client waits 1.5 s for an offer.
                     "--no-ping",
                     "--log-dhcp"]
        if self.dns or self.mode == "tap":
            self._start_dnsmasq(args)
        self._start_servers()

    def _start_dnsmasq(self, args):
        self.dnsmasq = self._spawn(args)
        _wait(lambda: "started" in self.dns_log() or self.dnsmasq.poll() is not None, 10, "dnsmasq")
        if self.dnsmasq.poll() is not None:
            raise RuntimeError(f"dnsmasq exited: {self.dns_log()[-2000:]}")

    def _start_servers(self):
        ready = self.path("repo.ready")
        bind = "127.0.0.1" if self.mode == "user" else "0.0.0.0"
        args = [sys.executable, os.path.join(ROOT, "tools", "repo_server.py"), "--bind", bind,
                "--port", "80", "--log", self.path("requests.log"), "--ready-file", ready,
                "--lifetime", str(self.lifetime)]
        if self.chunked:
            args.append("--chunked")
        for folder in self.folders:
            args += ["--root", folder]
        err = open(self.path("repo.err"), "w")
        self.repo = self._spawn(args, stderr=err)
        _wait(lambda: os.path.exists(ready) or self.repo.poll() is not None, 10, "the repository server")
        if self.repo.poll() is not None:
            raise RuntimeError("repository server exited: " + open(self.path("repo.err")).read()[-2000:])

        if self.http_port:
            self.http = self._spawn([sys.executable, "-m", "http.server", str(self.http_port), "--bind", bind,
                                     "--directory", self.folders[0]])
            _wait(lambda: self._can_connect(self.http_port), 10, "http.server")

    def _can_connect(self, port):
        probe = ("import socket,sys\ntry:\n socket.create_connection(('127.0.0.1',%d),0.5).close()\n"
                 "except OSError:\n sys.exit(1)\n" % port)
        return subprocess.run(self.exec_prefix() + [sys.executable, "-c", probe],
                              capture_output=True, timeout=10).returncode == 0

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.kill(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(p.pid, signal.SIGKILL)
                p.wait()
        self.procs = []
        if self.holder is not None:
            if self.holder.poll() is None:
                os.kill(self.holder.pid, signal.SIGTERM)
            try:
                self.holder.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(self.holder.pid, signal.SIGKILL)
                self.holder.wait()
            self.holder = None
        if self.ns and self.started:
            subprocess.run(["ip", "netns", "del", self.ns], capture_output=True, timeout=10)
            shutil.rmtree(f"/etc/netns/{self.ns}", ignore_errors=True)
            self.started = False

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.run_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()


def unshare_prefix():
    """The command that puts what follows into a fresh user, network and
    mount namespace, where the caller is root without being root outside."""
    return ["unshare", "--user", "--map-root-user", "--net", "--mount", "--",
            sys.executable, os.path.abspath(__file__), "inside"]


def main():
    ap = argparse.ArgumentParser(description="Run a command inside the private test network.")
    sub = ap.add_subparsers(dest="cmd", required=True)
    ins = sub.add_parser("inside", help="set up the network in the current namespaces and run CMD")
    ins.add_argument("--mode", default="user", choices=["user", "tap"])
    ins.add_argument("--host", default=None)
    ins.add_argument("command", nargs=argparse.REMAINDER)
    opts = ap.parse_args()
    command = opts.command[1:] if opts.command[:1] == ["--"] else opts.command
    if not command:
        ap.error("no command given")
    net = TestNet(mode=opts.mode, host=opts.host, inside=True, lifetime=0)
    net.start()
    # The terminal's Ctrl-C belongs to the command; a SIGTERM or SIGHUP for
    # us ends the command, then the servers, by their PIDs.
    signal.signal(signal.SIGINT, signal.SIG_IGN)

    def leave(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGHUP, leave)
    child = None
    try:
        child = subprocess.Popen(command, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        return child.wait()
    finally:
        if child is not None and child.poll() is None:
            child.terminate()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        net.cleanup()


if __name__ == "__main__":
    sys.exit(main())
