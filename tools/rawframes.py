"""Hostile frames for the guest: sends malformed, truncated, oversized and
random Ethernet frames out of a network device (the tap device of the
private test network, from inside its namespace) for a while, at a steady
rate, and prints how many of each kind went out. Never used outside a
namespace the tests created.

  rawframes.py --dev tavtap0 --dst 52:54:00:12:34:56 --ip 198.18.7.50 --seconds 20
"""

import argparse
import random
import socket
import struct
import sys
import time

ETH_IPV4 = 0x0800
ETH_ARP = 0x0806


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.split(":"))


def ip_bytes(text):
    return socket.inet_aton(text)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff


class Frames:
    """Builds the frames; `rng` decides everything, so a seed repeats a run."""

    def __init__(self, rng, dst_mac, guest_ip, src_ip):
        self.rng = rng
        self.dst_mac = dst_mac
        self.guest_ip = guest_ip
        self.src_ip = src_ip

    def src_mac(self):
        # Locally administered unicast, never the gateway's own address.
        return bytes([0x02]) + bytes(self.rng.randrange(256) for _ in range(5))

    def eth(self, etype, payload, dst=None):
        return (dst or self.dst_mac) + self.src_mac() + struct.pack("!H", etype) + payload

    def junk(self, n):
        return bytes(self.rng.randrange(256) for _ in range(n))

    def ipv4(self, proto, payload, ihl=5, total=None, version=4, frag=0, good_sum=True, src=None):
        total = (20 + len(payload)) if total is None else total
        h = struct.pack("!BBHHHBBH4s4s", (version << 4) | ihl, 0, total & 0xffff, self.rng.randrange(65536),
                        frag, 64, proto, 0, src or self.src_ip, self.guest_ip)
        if good_sum:
            h = h[:10] + struct.pack("!H", checksum(h)) + h[12:]
        return h + self.junk(max(0, ihl * 4 - 20)) + payload

    # -- the kinds ------------------------------------------------------------
    def truncated(self):
        """A header cut short: Ethernet alone, or IPv4/ARP/TCP/UDP/ICMP cut."""
        r = self.rng.randrange(6)
        if r == 0:
            return self.eth(self.rng.choice([ETH_IPV4, ETH_ARP]), b"")
        if r == 1:
            return self.eth(ETH_ARP, self.junk(self.rng.randrange(1, 28)))
        whole = self.ipv4(self.rng.choice([1, 6, 17]), self.junk(self.rng.randrange(0, 40)))
        return self.eth(ETH_IPV4, whole[:self.rng.randrange(1, len(whole))])

    def malformed(self):
        """Fields that lie: lengths past the data, impossible header sizes,
        bad versions and checksums, fragments, odd ARP sizes."""
        r = self.rng.randrange(10)
        data = self.junk(self.rng.randrange(0, 200))
        if r == 0:
            return self.eth(ETH_IPV4, self.ipv4(17, data, total=len(data) + 20 + self.rng.randrange(1, 3000)))
        if r == 1:
            return self.eth(ETH_IPV4, self.ipv4(6, data, ihl=self.rng.choice([0, 1, 4, 15])))
        if r == 2:
            return self.eth(ETH_IPV4, self.ipv4(1, data, version=self.rng.choice([0, 6, 15])))
        if r == 3:
            return self.eth(ETH_IPV4, self.ipv4(17, data, good_sum=False))
        if r == 4:
            return self.eth(ETH_IPV4, self.ipv4(1, data, frag=self.rng.choice([0x2000, 0x0001, 0x3fff])))
        if r == 5:
            # TCP with a data offset past its segment, or below five words.
            seg = struct.pack("!HHIIBBHHH", 80, self.rng.randrange(65536), self.rng.randrange(1 << 32), 0,
                              self.rng.choice([0x00, 0x10, 0xf0]) , 0x12, 0, 0, 0) + data
            return self.eth(ETH_IPV4, self.ipv4(6, seg))
        if r == 6:
            # UDP to the resolver's and the DHCP client's ports, length field lying.
            port = self.rng.choice([53000, 68])
            udp = struct.pack("!HHHH", self.rng.choice([53, 67]), port, self.rng.choice([0, 7, 65535]), 0) + data
            return self.eth(ETH_IPV4, self.ipv4(17, udp))
        if r == 7:
            # ICMP echo requests of every size up to one frame, some with a wrong checksum.
            body = self.junk(self.rng.randrange(0, 1472))
            icmp = struct.pack("!BBHHH", 8, 0, 0, self.rng.randrange(65536), 1) + body
            if self.rng.randrange(2):
                icmp = icmp[:2] + struct.pack("!H", checksum(icmp)) + icmp[4:]
            return self.eth(ETH_IPV4, self.ipv4(1, icmp))
        if r == 8:
            # ARP with sizes other than Ethernet/IPv4, aimed at the guest's address.
            arp = struct.pack("!HHBBH", self.rng.choice([1, 6]), self.rng.choice([0x0800, 0x86dd]),
                              self.rng.choice([0, 6, 255]), self.rng.choice([0, 4, 16]), self.rng.choice([1, 2, 9]))
            arp += self.src_mac() + self.junk(4) + bytes(6) + self.guest_ip
            return self.eth(ETH_ARP, arp, dst=b"\xff" * 6)
        # A multicast or broadcast echo request: never to be answered.
        icmp = struct.pack("!BBHHH", 8, 0, 0, 7, 1) + data
        icmp = icmp[:2] + struct.pack("!H", checksum(icmp)) + icmp[4:]
        h = self.ipv4(1, icmp)
        h = h[:16] + self.rng.choice([b"\xff\xff\xff\xff", b"\xe0\x00\x00\x01"]) + h[20:]
        h = h[:10] + b"\0\0" + h[12:]
        h = h[:10] + struct.pack("!H", checksum(h[:20])) + h[12:]
        return self.eth(ETH_IPV4, h, dst=b"\xff" * 6)

    def oversized(self, mtu):
        """Longer than any frame the guest takes (up to the device's MTU)."""
        n = self.rng.randrange(1515 - 14, mtu + 1)
        return self.eth(self.rng.choice([ETH_IPV4, ETH_ARP, 0x86dd]), self.junk(n))

    def random(self):
        """Bytes and nothing else, behind a destination the guest reads."""
        dst = self.rng.choice([self.dst_mac, b"\xff" * 6])
        return dst + self.junk(self.rng.randrange(8, 1500))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--dev", required=True)
    ap.add_argument("--dst", required=True, help="the guest's MAC address")
    ap.add_argument("--ip", required=True, help="the guest's IPv4 address")
    ap.add_argument("--src-ip", default="198.18.7.99", help="the address the frames claim to come from")
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rate", type=float, default=400, help="frames per second")
    ap.add_argument("--mtu", type=int, default=1500)
    ap.add_argument("--seed", type=int, default=1)
    opts = ap.parse_args()

    rng = random.Random(opts.seed)
    frames = Frames(rng, mac_bytes(opts.dst), ip_bytes(opts.ip), ip_bytes(opts.src_ip))
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
    s.bind((opts.dev, 0))
    kinds = ["truncated", "malformed", "oversized", "random"]
    sent = dict.fromkeys(kinds, 0)
    refused = 0
    end = time.monotonic() + opts.seconds
    gap = 1.0 / opts.rate
    next_at = time.monotonic()
    i = 0
    while time.monotonic() < end:
        kind = kinds[i % len(kinds)]
        i += 1
        f = frames.oversized(opts.mtu) if kind == "oversized" else getattr(frames, kind)()
        try:
            s.send(f)
            sent[kind] += 1
        except OSError:
            refused += 1
        next_at += gap
        delay = next_at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    print(" ".join(f"{k}={v}" for k, v in sent.items()) + f" refused={refused}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
