// Packet craft for the network unit tests; see fake_net_packets.h.
#include "tests/host/fake_net_packets.h"

#include <algorithm>

namespace pkt {

const uint8_t gateway_mac[6] = {0x52, 0x55, 0x0a, 0x00, 0x02, 0x02};
const uint8_t other_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

uint16_t checksum(const uint8_t* p, size_t n, uint32_t sum)
{
    for (size_t i = 0; i < n; ++i)
        sum += (i % 2 == 0) ? uint32_t(p[i]) << 8 : p[i];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

uint32_t pseudo_sum(uint32_t src, uint32_t dst, uint8_t proto, uint16_t len)
{
    uint32_t s = 0;
    for (uint32_t a : {src, dst}) {
        s += ((a & 0xff) << 8) | ((a >> 8) & 0xff);
        s += (((a >> 16) & 0xff) << 8) | (a >> 24);
    }
    return s + proto + len;
}

void put16(bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void put32(bytes& b, size_t at, uint32_t v)
{
    put16(b, at, uint16_t(v >> 16));
    put16(b, at + 2, uint16_t(v));
}

uint16_t get16(const bytes& b, size_t at) { return uint16_t((b.at(at) << 8) | b.at(at + 1)); }
uint32_t get32(const bytes& b, size_t at) { return (uint32_t(get16(b, at)) << 16) | get16(b, at + 2); }

void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

static void put_ip(bytes& b, size_t at, uint32_t a)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(a >> (8 * i));
}

static uint32_t get_ip(const bytes& b, size_t at)
{
    uint32_t a = 0;
    for (int i = 0; i < 4; ++i)
        a |= uint32_t(b.at(at + i)) << (8 * i);
    return a;
}

bytes eth(const uint8_t* dst, const uint8_t* src, uint16_t type, const bytes& payload)
{
    bytes f(14);
    std::copy(dst, dst + 6, f.begin());
    std::copy(src, src + 6, f.begin() + 6);
    put16(f, 12, type);
    append(f, payload);
    return f;
}

bytes ipv4(const uint8_t* our_mac, uint32_t src, uint32_t dst, uint8_t proto, const bytes& payload,
           const ip_opts& o)
{
    size_t hlen = 20 + o.options;
    bytes h(hlen, 0);
    h[0] = uint8_t(0x40 | (hlen / 4));
    put16(h, 2, uint16_t(int(hlen + payload.size()) + o.total_delta));
    put16(h, 4, o.id);
    put16(h, 6, o.frag);
    h[8] = o.ttl;
    h[9] = proto;
    put_ip(h, 12, src);
    put_ip(h, 16, dst);
    for (size_t i = 20; i < hlen; ++i)
        h[i] = 1;  // NOP options
    uint16_t c = checksum(h.data(), h.size());
    put16(h, 10, o.bad_checksum ? uint16_t(c ^ 0x5a5a) : c);
    append(h, payload);
    h.insert(h.end(), o.padding, 0);
    return eth(our_mac, gateway_mac, 0x0800, h);
}

bytes udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const bytes& data, bool with_checksum)
{
    bytes u(8);
    put16(u, 0, sport);
    put16(u, 2, dport);
    put16(u, 4, uint16_t(8 + data.size()));
    append(u, data);
    if (with_checksum) {
        uint16_t c = checksum(u.data(), u.size(), pseudo_sum(src, dst, 17, uint16_t(u.size())));
        put16(u, 6, c == 0 ? 0xffff : c);
    }
    return u;
}

bytes tcp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
          uint8_t flags, uint16_t win, const bytes& data, bool bad_checksum)
{
    bytes t(20);
    put16(t, 0, sport);
    put16(t, 2, dport);
    put32(t, 4, seq);
    put32(t, 8, ack);
    t[12] = 0x50;
    t[13] = flags;
    put16(t, 14, win);
    append(t, data);
    uint16_t c = checksum(t.data(), t.size(), pseudo_sum(src, dst, 6, uint16_t(t.size())));
    put16(t, 16, bad_checksum ? uint16_t(c ^ 0x1234) : c);
    return t;
}

bytes icmp_echo(uint8_t type, uint16_t id, uint16_t seq, const bytes& data)
{
    bytes m(8);
    m[0] = type;
    put16(m, 4, id);
    put16(m, 6, seq);
    append(m, data);
    put16(m, 2, checksum(m.data(), m.size()));
    return m;
}

bytes arp(const uint8_t* dst_mac, uint16_t oper, const uint8_t* sha, uint32_t spa, const uint8_t* tha,
          uint32_t tpa)
{
    bytes a(28);
    put16(a, 0, 1);
    put16(a, 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    put16(a, 6, oper);
    std::copy(sha, sha + 6, a.begin() + 8);
    put_ip(a, 14, spa);
    std::copy(tha, tha + 6, a.begin() + 18);
    put_ip(a, 24, tpa);
    return eth(dst_mac, sha, 0x0806, a);
}

decoded decode(const bytes& f)
{
    decoded d;
    if (f.size() < 14)
        return d;
    d.dst_mac.assign(f.begin(), f.begin() + 6);
    d.src_mac.assign(f.begin() + 6, f.begin() + 12);
    d.type = get16(f, 12);
    if (d.type == 0x0806 && f.size() >= 42) {
        d.arp_oper = get16(f, 20);
        d.arp_sha.assign(f.begin() + 22, f.begin() + 28);
        d.arp_spa = get_ip(f, 28);
        d.arp_tha.assign(f.begin() + 32, f.begin() + 38);
        d.arp_tpa = get_ip(f, 38);
        return d;
    }
    if (d.type != 0x0800 || f.size() < 34)
        return d;
    size_t hlen = size_t(f[14] & 0x0f) * 4;
    size_t total = get16(f, 16);
    if ((f[14] >> 4) != 4 || hlen < 20 || 14 + total > f.size() || total < hlen)
        return d;
    d.ip_ok = checksum(f.data() + 14, hlen) == 0;
    d.ip_id = get16(f, 18);
    d.frag = get16(f, 20);
    d.ttl = f[22];
    d.proto = f[23];
    d.src = get_ip(f, 26);
    d.dst = get_ip(f, 30);
    bytes l4(f.begin() + 14 + hlen, f.begin() + 14 + total);
    if (d.proto == 17 && l4.size() >= 8) {
        d.sport = get16(l4, 0);
        d.dport = get16(l4, 2);
        d.l4_ok = get16(l4, 6) == 0 ||
                  checksum(l4.data(), l4.size(), pseudo_sum(d.src, d.dst, 17, uint16_t(l4.size()))) == 0;
        size_t ulen = get16(l4, 4);
        if (ulen < 8 || ulen > l4.size())
            ulen = l4.size();
        d.payload.assign(l4.begin() + 8, l4.begin() + ulen);
    } else if (d.proto == 6 && l4.size() >= 20) {
        d.sport = get16(l4, 0);
        d.dport = get16(l4, 2);
        d.seq = get32(l4, 4);
        d.ack = get32(l4, 8);
        d.flags = l4[13];
        d.win = get16(l4, 14);
        d.l4_ok = checksum(l4.data(), l4.size(), pseudo_sum(d.src, d.dst, 6, uint16_t(l4.size()))) == 0;
        size_t off = std::min<size_t>(size_t(l4[12] >> 4) * 4, l4.size());
        if (off > 20)
            d.tcp_options.assign(l4.begin() + 20, l4.begin() + off);
        d.payload.assign(l4.begin() + off, l4.end());
    } else if (d.proto == 1 && l4.size() >= 8) {
        d.icmp_type = l4[0];
        d.icmp_id = get16(l4, 4);
        d.icmp_seq = get16(l4, 6);
        d.l4_ok = checksum(l4.data(), l4.size()) == 0;
        d.payload.assign(l4.begin() + 8, l4.end());
    }
    return d;
}

} // namespace pkt
