// DHCP on the wire: the BOOTP message with its magic cookie and the option
// codes the client sends and reads. Multi-byte fields hold network byte
// order; options are a byte stream from offset 240.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint8_t bootp_request = 1;
constexpr uint8_t bootp_reply = 2;
constexpr uint8_t dhcp_xid[4] = {0x26, 0xF3, 0x03, 0x39};
constexpr uint8_t dhcp_magic[4] = {0x63, 0x82, 0x53, 0x63};
constexpr uint8_t dhcp_magic_swapped[4] = {0x63, 0x53, 0x82, 0x63};
constexpr uint16_t dhcp_flag_broadcast = 0x8000;

constexpr uint8_t dhcp_opt_pad = 0;
constexpr uint8_t dhcp_opt_subnet_mask = 1;
constexpr uint8_t dhcp_opt_router = 3;
constexpr uint8_t dhcp_opt_dns = 6;
constexpr uint8_t dhcp_opt_requested_ip = 50;
constexpr uint8_t dhcp_opt_msg_type = 53;
constexpr uint8_t dhcp_opt_server_id = 54;
constexpr uint8_t dhcp_opt_param_list = 55;
constexpr uint8_t dhcp_opt_end = 255;

constexpr uint8_t dhcp_discover = 1;
constexpr uint8_t dhcp_offer = 2;
constexpr uint8_t dhcp_request = 3;
constexpr uint8_t dhcp_ack = 5;

struct [[gnu::packed]] dhcp_msg {
    uint8_t op;
    uint8_t htype;
    uint8_t hlen;
    uint8_t hops;
    uint8_t xid[4];
    uint16_t secs;
    uint16_t flags;
    uint32_t ciaddr;
    uint32_t yiaddr;
    uint32_t siaddr;
    uint32_t giaddr;
    uint8_t chaddr[16];
    uint8_t sname[64];
    uint8_t file[128];
    uint8_t magic[4];
    uint8_t options[308];
};
static_assert(sizeof(dhcp_msg) == 548);
static_assert(__builtin_offsetof(dhcp_msg, yiaddr) == 16);
static_assert(__builtin_offsetof(dhcp_msg, siaddr) == 20);
static_assert(__builtin_offsetof(dhcp_msg, chaddr) == 28);
static_assert(__builtin_offsetof(dhcp_msg, sname) == 44);
static_assert(__builtin_offsetof(dhcp_msg, file) == 108);
static_assert(__builtin_offsetof(dhcp_msg, magic) == 236);
static_assert(__builtin_offsetof(dhcp_msg, options) == 240);

// The shortest reply worth reading: the fixed part, the cookie and at least
// one option byte.
constexpr size_t dhcp_min_reply = 244;
