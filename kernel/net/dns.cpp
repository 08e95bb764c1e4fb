// The DNS resolver: dotted quads and "localhost" without traffic, other
// names by one A query to the configured server. A reply counts only when
// it comes from that server's port 53 and echoes our identifier and our
// question; CNAME chains inside the answer are followed. The repository
// host falls back to QEMU's host address when DNS gives none.
#include "kernel/net/byteorder.h"
#include "kernel/net/dns.h"
#include "kernel/net/ipv4.h"
#include "kernel/timer.h"
#include "kernel/net/repo_host.h"
#include "kernel/net/stack.h"
#include "kernel/net/udp.h"
#include "kernel/string.h"

namespace {

constexpr uint64_t dns_wait = 100;  // ticks
constexpr uint32_t qemu_dns = net_ipv4(10, 0, 2, 3);
constexpr uint32_t qemu_host = net_ipv4(10, 0, 2, 2);
constexpr unsigned max_pointer_hops = 16;
constexpr unsigned max_cname_hops = 8;

volatile bool s_reply_received;  // an address was found
volatile bool s_reply_final;     // a matching reply said there is none
volatile uint16_t s_expect_id;
uint32_t s_expect_server;
uint32_t s_resolved_ip;
uint8_t s_qname[dns_max_name];
size_t s_qname_len;
uint8_t s_query[dns_max_message];

uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + ('a' - 'A')) : c; }

uint16_t read16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

bool same_name(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen)
{
    return alen == blen && memcmp(a, b, alen) == 0;
}

// Finds the address in the answers of a reply that matched our question;
// the answer section starts at pos.
void read_answers(const uint8_t* msg, size_t n, size_t pos, unsigned ancount)
{
    uint8_t want[dns_max_name];
    size_t want_len = s_qname_len;
    memcpy(want, s_qname, want_len);
    unsigned cnames = 0;

    for (unsigned k = 0; k < ancount; ++k) {
        uint8_t owner[dns_max_name];
        size_t owner_len;
        size_t next;
        if (!dns_read_name(msg, n, pos, owner, &owner_len, &next))
            return;
        if (next + sizeof(dns_rr_fixed) > n)
            return;
        dns_rr_fixed rr;
        memcpy(&rr, msg + next, sizeof rr);
        size_t data_at = next + sizeof rr;
        size_t data_len = net_ntohs(rr.rdlength);
        if (data_at + data_len > n)
            return;
        pos = data_at + data_len;

        if (!same_name(owner, owner_len, want, want_len) || net_ntohs(rr.rclass) != dns_class_in)
            continue;
        uint16_t type = net_ntohs(rr.type);
        if (type == dns_type_a && data_len == 4) {
            uint32_t ip;
            memcpy(&ip, msg + data_at, 4);
            if (ip == 0)
                return;
            s_resolved_ip = ip;
            s_reply_received = true;
            return;
        }
        if (type == dns_type_cname && cnames < max_cname_hops) {
            size_t end;
            if (!dns_read_name(msg, n, data_at, want, &want_len, &end) || end > pos)
                return;
            cnames += 1;
        }
    }
}

} // namespace

bool dns_read_name(const uint8_t* msg, size_t n, size_t pos, uint8_t* out, size_t* out_len,
                   size_t* next)
{
    size_t len = 0;
    size_t after = 0;
    bool jumped = false;
    unsigned hops = 0;
    size_t limit = pos;  // a pointer must point before the label that holds it
    while (true) {
        if (pos >= n)
            return false;
        uint8_t c = msg[pos];
        if (c >= dns_pointer_tag) {
            if (pos + 1 >= n || ++hops > max_pointer_hops)
                return false;
            size_t target = (size_t(c & 0x3f) << 8) | msg[pos + 1];
            if (!jumped)
                after = pos + 2;
            if (target >= limit)
                return false;
            jumped = true;
            pos = target;
            limit = target;
            continue;
        }
        if (c > dns_max_label)
            return false;  // 0x40-0xBF: label types nobody uses
        if (pos + 1 + c > n || len + 1 + c + 1 > dns_max_name)
            return false;
        out[len++] = c;
        for (size_t i = 0; i < c; ++i)
            out[len++] = lower(msg[pos + 1 + i]);
        pos += 1 + c;
        if (c == 0)
            break;
    }
    *out_len = len;
    *next = jumped ? after : pos;
    return true;
}

bool dns_encode_name(const char* name, uint8_t* out, size_t* out_len)
{
    size_t len = 0;
    const char* p = name;
    if (*p == '\0')
        return false;
    while (*p != '\0') {
        const char* dot = p;
        while (*dot != '\0' && *dot != '.')
            ++dot;
        size_t label = size_t(dot - p);
        if (label == 0 || label > dns_max_label || len + 1 + label + 1 > dns_max_name)
            return false;
        out[len++] = uint8_t(label);
        for (size_t i = 0; i < label; ++i)
            out[len++] = lower(uint8_t(p[i]));
        p = dot;
        if (*p == '.') {
            ++p;
            if (*p == '\0')
                break;  // one trailing dot ends the name
        }
    }
    out[len++] = 0;
    *out_len = len;
    return true;
}

void net_handle_dns(uint32_t src_ip, uint16_t src_port, const uint8_t* data, size_t n)
{
    if (n < sizeof(dns_hdr) || src_port != udp_port_dns || src_ip != s_expect_server)
        return;
    dns_hdr h;
    memcpy(&h, data, sizeof h);
    uint16_t flags = net_ntohs(h.flags);
    if (net_ntohs(h.id) != s_expect_id || !(flags & dns_flag_response) || net_ntohs(h.qdcount) != 1)
        return;
    if (s_reply_received || s_reply_final)
        return;

    uint8_t qname[dns_max_name];
    size_t qname_len;
    size_t pos;
    if (!dns_read_name(data, n, sizeof h, qname, &qname_len, &pos) || pos + 4 > n)
        return;
    if (!same_name(qname, qname_len, s_qname, s_qname_len) || read16(data + pos) != dns_type_a ||
        read16(data + pos + 2) != dns_class_in)
        return;
    pos += 4;

    if ((flags & dns_rcode_mask) == 0)
        read_answers(data, n, pos, net_ntohs(h.ancount));
    if (!s_reply_received)
        s_reply_final = true;  // answered, but with no address
}

int net_dns_resolve(const char* hostname, uint32_t* out_ip)
{
    if (hostname == nullptr || out_ip == nullptr || hostname[0] == '\0')
        return -1;
    if (hostname[0] >= '0' && hostname[0] <= '9') {
        uint32_t ip;
        if (net_parse_ip(hostname, &ip) == 0) {
            *out_ip = ip;
            return 0;
        }
    }
    if (strcmp(hostname, "localhost") == 0) {
        *out_ip = ip_localhost;
        return 0;
    }

    bool is_repo = strcmp(hostname, tsapp_repo_host) == 0;
    if (dns_encode_name(hostname, s_qname, &s_qname_len)) {
        s_reply_received = false;
        s_reply_final = false;
        s_resolved_ip = 0;
        uint32_t server = net_state.dns != 0 ? net_state.dns : net_state.gateway;
        if (server == 0)
            server = qemu_dns;
        s_expect_server = server;
        s_expect_id = uint16_t(timer_ticks() & 0xffff);

        dns_hdr h{};
        h.id = net_htons(s_expect_id);
        h.flags = net_htons(dns_flag_recursion_desired);
        h.qdcount = net_htons(1);
        memset(s_query, 0, sizeof s_query);
        memcpy(s_query, &h, sizeof h);
        size_t len = sizeof h;
        memcpy(s_query + len, s_qname, s_qname_len);
        len += s_qname_len;
        s_query[len++] = uint8_t(dns_type_a >> 8);
        s_query[len++] = uint8_t(dns_type_a);
        s_query[len++] = uint8_t(dns_class_in >> 8);
        s_query[len++] = uint8_t(dns_class_in);
        net_send_udp(server, udp_port_resolver, udp_port_dns, s_query, len);

        net_wait(dns_wait, [] { return s_reply_received || s_reply_final; });
        if (s_reply_received && s_resolved_ip != 0) {
            *out_ip = s_resolved_ip;
            return 0;
        }
    }
    if (is_repo) {
        *out_ip = qemu_host;
        return 0;
    }
    return -1;
}
