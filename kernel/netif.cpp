// The table of network interfaces: filled by card drivers at set-up, read
// by the network stack. It only grows; interfaces belong to their drivers.
#include "kernel/netif.h"

#include "kernel/format.h"

namespace {

netif* s_netifs[netif_max];
unsigned s_netif_count;

} // namespace

int netif_register(netif* nif)
{
    if (nif == nullptr || s_netif_count == netif_max)
        return -1;
    for (unsigned i = 0; i < s_netif_count; ++i)
        if (s_netifs[i] == nif)
            return -1;
    snprintf(nif->name, sizeof nif->name, "eth%u", s_netif_count);
    s_netifs[s_netif_count++] = nif;
    return 0;
}

netif* netif_get(unsigned index) { return index < s_netif_count ? s_netifs[index] : nullptr; }

unsigned netif_count() { return s_netif_count; }
