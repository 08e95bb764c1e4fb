// DNS on the wire: the 12-byte message header, the flag bits the resolver
// reads and the record type and class it asks for. Multi-byte fields hold
// network byte order; names are length-prefixed labels.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t dns_flag_response = 0x8000;
constexpr uint16_t dns_flag_recursion_desired = 0x0100;
constexpr uint16_t dns_rcode_mask = 0x000f;
constexpr uint16_t dns_type_a = 1;
constexpr uint16_t dns_class_in = 1;

constexpr size_t dns_max_message = 512;
constexpr size_t dns_max_label = 63;
constexpr size_t dns_max_name = 255;     // wire length, labels and the root
constexpr uint8_t dns_pointer_tag = 0xC0;

struct [[gnu::packed]] dns_hdr {
    uint16_t id;
    uint16_t flags;
    uint16_t qdcount;
    uint16_t ancount;
    uint16_t nscount;
    uint16_t arcount;
};
static_assert(sizeof(dns_hdr) == 12);

// Type, class, TTL and data length after an answer's owner name.
struct [[gnu::packed]] dns_rr_fixed {
    uint16_t type;
    uint16_t rclass;
    uint32_t ttl;
    uint16_t rdlength;
};
static_assert(sizeof(dns_rr_fixed) == 10);

constexpr uint16_t dns_type_cname = 5;

// Reads the name at `pos` of the n-byte message msg into `out` as wire
// labels folded to lower case, ending with the zero byte; follows
// compression pointers, which must point backwards. On success returns
// true, the wire length in *out_len and in *next the position just after
// the name where it appears. A name that runs past the message, is longer
// than 255 bytes or loops is refused (false). `out` holds dns_max_name.
bool dns_read_name(const uint8_t* msg, size_t n, size_t pos, uint8_t* out, size_t* out_len,
                   size_t* next);

// Encodes a host name ("a.b.c", one trailing dot allowed) as lower-case
// wire labels into `out` (dns_max_name bytes). false for an empty label,
// a label over 63 bytes, or a name over 255 bytes on the wire.
bool dns_encode_name(const char* name, uint8_t* out, size_t* out_len);
