"""The network on the private test network: first the harness itself (the
namespace reaches nothing, dnsmasq and the repository server answer as the
system expects), then the system in QEMU: start-up with DHCP from QEMU's
user network and from a real dnsmasq on a tap device, every network
command, name resolution, HTTP answers of every shape from our repository
server and from Python's http.server, and loss injected with netdrop."""

import os
import re
import subprocess
import sys

import pytest

import machine
import testnet

sys.path.insert(0, os.path.join(os.path.dirname(machine.__file__)))
import repo_server  # noqa: E402

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the test network needs root for ip netns")

PROMPT = "ts> "
HTTP_PORT = 8000
CURL_MAX = 65534  # the shell's curl buffer less the byte for the NUL


def ns_run(net, code):
    """Runs Python code inside the namespace; its stdout."""
    r = subprocess.run(net.exec_prefix() + [sys.executable, "-c", code], capture_output=True,
                       text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return r.stdout


DNS_QUERY = r'''
import socket, struct, sys
def ask(server, name):
    q = struct.pack(">HHHHHH", 0x4242, 0x0100, 1, 0, 0, 0)
    q += b"".join(bytes([len(l)]) + l.encode() for l in name.split(".")) + b"\0" + struct.pack(">HH", 1, 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(3)
    s.sendto(q, (server, 53))
    r = s.recv(512)
    rcode, an = r[3] & 15, struct.unpack(">H", r[6:8])[0]
    print(name, rcode, an, ".".join(str(b) for b in r[-4:]) if rcode == 0 and an else "-")
for n in sys.argv[2:]:
    ask(sys.argv[1], n)
'''


@pytest.fixture(scope="module")
def harness():
    with testnet.TestNet(mode="user", http_port=HTTP_PORT) as net:
        yield net


def test_harness_namespace_has_no_route_anywhere(harness):
    routes = subprocess.run(harness.exec_prefix() + ["ip", "route", "show"], capture_output=True,
                            text=True, timeout=10).stdout
    assert routes.strip() == ""
    links = subprocess.run(harness.exec_prefix() + ["ip", "-br", "link"], capture_output=True,
                           text=True, timeout=10).stdout.split("\n")
    assert [line.split()[0] for line in links if line.strip()] == ["lo"]


def test_harness_dns_answers_the_repository_and_refuses_the_rest(harness):
    code = "import sys\nsys.argv = ['x', '127.0.0.1', %r, %r, 'nothing.test']\n" % (
        harness.host, harness.cname) + DNS_QUERY
    lines = ns_run(harness, code).strip().split("\n")
    assert lines[0] == f"{harness.host} 0 1 10.0.2.2"
    assert lines[1] == f"{harness.cname} 0 2 10.0.2.2", "a CNAME, then the address"
    assert lines[2] == "nothing.test 3 0 -", "NXDOMAIN, not REFUSED"


HTTP_GET = r'''
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), 5)
s.sendall(("GET %s HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n" % sys.argv[2]).encode())
data = b""
while True:
    c = s.recv(65536)
    if not c:
        break
    data += c
sys.stdout.buffer.write(data)
'''


def fetch(net, path, port=80):
    r = subprocess.run(net.exec_prefix() + [sys.executable, "-c", HTTP_GET, str(port), path],
                       capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def test_harness_repository_server_answers_each_test_shape(harness):
    head, body = fetch(harness, "/repo/INDEX.txt")
    assert head.startswith("HTTP/1.1 200 ")
    with open(os.path.join(testnet.ROOT, "repo", "INDEX.txt"), "rb") as f:
        assert body == f.read()
    lines = body.decode().split("\n")
    assert lines[0].startswith("PACKAGE") and set(lines[1]) <= {"-", " "}

    head, body = fetch(harness, "/_test/bytes/1000")
    assert "Content-Length: 1000" in head and body == repo_server.pattern(1000)
    head, body = fetch(harness, "/_test/nolength/700")
    assert "Content-Length" not in head and body == repo_server.pattern(700)
    head, body = fetch(harness, "/_test/slow/3000")
    assert body == repo_server.pattern(3000)
    head, body = fetch(harness, "/_test/oversized/10")
    assert "Content-Length: 10" in head and len(body) == 20
    assert fetch(harness, "/_test/status/503")[0].startswith("HTTP/1.1 503 ")
    assert fetch(harness, "/repo/missing.tsapp")[0].startswith("HTTP/1.1 404 ")
    assert fetch(harness, "/repo/../tools/testnet.py")[0].startswith("HTTP/1.1 404 ")
    assert fetch(harness, "/_test/badstatus")[0].startswith("HTTP/1.1 abc")
    assert fetch(harness, "/_test/noend")[1] == b""
    head, _ = fetch(harness, "/INDEX.txt", port=HTTP_PORT)
    assert head.startswith("HTTP/1.0 200 "), "Python's own server speaks HTTP/1.0"


def test_harness_leaves_nothing_behind():
    net = testnet.TestNet(mode="tap").start()
    ns, pids = net.ns, [p.pid for p in net.procs]
    assert ns in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    net.cleanup()
    assert ns not in subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    assert not os.path.exists(f"/etc/netns/{ns}")
    for pid in pids:
        assert not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().split()[2] == "Z"
