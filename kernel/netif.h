// A network interface as a card's driver presents it: a name, the MAC
// address and link state, a send of one Ethernet frame, a poll that hands
// every frame the card holds to the receive callback, and the traffic
// counters. Drivers register theirs at set-up; the network stack finds
// them here, installs its receive callback and never names a driver.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t netif_mac_len = 6;
constexpr unsigned netif_max = 4;

struct netif;

// Sends one frame (no FCS): 0, or -1 when it did not go out.
using netif_send_fn = int (*)(netif* nif, const void* frame, size_t len);
// Hands every received frame to nif->receive, in order.
using netif_poll_fn = void (*)(netif* nif);
// Takes one received frame; it is only read, and only during the call.
using netif_receive_fn = void (*)(netif* nif, const uint8_t* frame, size_t len);

struct netif_counters {
    uint64_t rx_packets;  // counted by the stack as it takes frames
    uint64_t rx_bytes;
    uint64_t tx_packets;  // frames the card accepted
    uint64_t tx_bytes;
};

struct netif {
    char name[8];                   // "eth0", given by the registry
    uint8_t mac[netif_mac_len];
    bool link_up;                   // the card can carry frames
    netif_send_fn send;             // the card's
    netif_poll_fn poll;             // the card's
    netif_receive_fn receive;       // the stack's; frames are dropped while null
    netif_counters counters;
    void* priv;                     // the driver's own state
};

// Adds an interface (owned by its driver, never freed) and names it "ethN"
// by order of registration. 0, or -1 when the table is full or the
// interface is already there.
int netif_register(netif* nif);
// The index-th registered interface, or nullptr.
netif* netif_get(unsigned index);
unsigned netif_count();

// For drivers: one received frame to whoever listens on the interface.
inline void netif_deliver(netif* nif, const uint8_t* frame, size_t len)
{
    if (nif->receive != nullptr)
        nif->receive(nif, frame, len);
}
