// PCI Express scan on a modelled configuration space: BAR sizing (64-bit
// BARs taking two registers, I/O BARs, firmware addresses kept), placement
// in the 32-bit window with 4 KiB alignment and exhaustion, interrupt routing
// through an interrupt-map and the swizzle without one, multi-function
// devices, lookups, and the lspci listing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/host/host_rename.h"
#include "tests/host/fakes.h"
#include "drivers/pci.h"

namespace {

// One function: 64 configuration words and, per BAR register, the size mask
// hardware would show (0 = not implemented).
struct function {
    uint32_t words[64] = {};
    uint32_t bar_mask[6] = {};    // read-back after all ones: address bits and type
    bool probing[6] = {};
};

std::map<std::tuple<int, int, int>, function> s_space;
std::set<uint64_t> s_mapped;

function& cfg(int bus, int dev, int fn) { return s_space[std::make_tuple(bus, dev, fn)]; }

uint32_t model_read(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off)
{
    auto it = s_space.find(std::make_tuple(int(bus), int(dev), int(fn)));
    if (it == s_space.end())
        return 0xFFFFFFFFu;
    function& f = it->second;
    unsigned w = off / 4;
    if (w >= 4 && w < 10 && f.probing[w - 4])
        return f.bar_mask[w - 4];
    return f.words[w];
}

void model_write(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t off, uint32_t v)
{
    auto it = s_space.find(std::make_tuple(int(bus), int(dev), int(fn)));
    if (it == s_space.end())
        return;
    function& f = it->second;
    unsigned w = off / 4;
    if (w >= 4 && w < 10) {
        f.probing[w - 4] = v == 0xFFFFFFFFu && f.bar_mask[w - 4] != 0;
        if (f.probing[w - 4])
            return;
        if (f.bar_mask[w - 4] == 0)
            return;  // not implemented: reads 0
    }
    f.words[w] = v;
}

function& add(int bus, int dev, int fn, uint16_t vendor, uint16_t device, uint8_t cls, uint8_t sub,
              uint8_t prog_if, uint8_t pin, uint8_t header = 0)
{
    function& f = cfg(bus, dev, fn);
    f.words[0] = uint32_t(device) << 16 | vendor;
    f.words[2] = uint32_t(cls) << 24 | uint32_t(sub) << 16 | uint32_t(prog_if) << 8;
    f.words[3] = uint32_t(header) << 16;
    f.words[15] = uint32_t(pin) << 8;
    return f;
}

// A memory BAR of `size` bytes (a power of two) in register i.
void mem_bar(function& f, unsigned i, uint64_t size, bool is64, uint64_t firmware = 0)
{
    uint32_t type = is64 ? 4 : 0;
    f.bar_mask[i] = uint32_t(~(size - 1)) & ~0xFu;
    f.bar_mask[i] |= type;
    f.words[4 + i] = uint32_t(firmware) | type;
    if (is64) {
        f.bar_mask[i + 1] = uint32_t(~(size - 1) >> 32);
        f.words[5 + i] = uint32_t(firmware >> 32);
    }
}

void put_cells(std::vector<uint8_t>& out, std::initializer_list<uint32_t> cells)
{
    for (uint32_t c : cells)
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(c >> s));
}

class Pci : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_space.clear();
        s_mapped.clear();
        fake::reset();
        bridge = {};
        bridge.mmio32_base = 0x10000000;
        bridge.mmio32_size = 0x2eff0000;
        bridge.bus_count = 1;
    }

    void scan() { pci_scan({model_read, model_write}, bridge); }

    std::string listing()
    {
        fake::reset();
        lspci();
        std::string all;
        for (const auto& p : fake::prints)
            all += p;
        return all;
    }

    pci_host_bridge bridge;
    std::vector<uint8_t> map, mask;
};

TEST_F(Pci, BarsAreSizedPlacedAndListed)
{
    add(0, 0, 0, 0x1b36, 0x0008, 0x06, 0x00, 0, 0);
    function& x = add(0, 1, 0, 0x1b36, 0x000d, 0x0c, 0x03, 0x30, 1);
    mem_bar(x, 0, 16 * 1024, true);
    mem_bar(x, 2, 256, false);
    x.bar_mask[3] = 0xFFFFFFE1;  // 32 bytes of I/O space
    x.words[7] = 0x1001;
    function& fw = add(0, 2, 0, 0x1af4, 0x1000, 0x02, 0x00, 0, 0);
    mem_bar(fw, 0, 4096, false, 0x12340000);
    mem_bar(fw, 1, 2 << 20, true, 0x80'0000'0000ull);
    scan();
    ASSERT_EQ(pci_device_count(), 3u);
    const pci_device* d = pci_get_device(1);
    ASSERT_EQ(d->bar_count, 3u) << "the 64-bit BAR occurs once";
    EXPECT_TRUE(d->bars[0].is_64);
    EXPECT_EQ(d->bars[0].size, 16u * 1024);
    EXPECT_EQ(d->bars[0].base, 0x10000000u);
    EXPECT_EQ(d->bars[1].size, 256u);
    EXPECT_EQ(d->bars[1].base, 0x10004000u) << "256 bytes on a 4 KiB boundary";
    EXPECT_TRUE(d->bars[2].is_io);
    EXPECT_EQ(d->bars[2].size, 32u);
    EXPECT_EQ(d->bars[2].base, 0x1000u);
    EXPECT_EQ(cfg(0, 1, 0).words[4], 0x10000004u) << "low word keeps its type bits";
    EXPECT_EQ(cfg(0, 1, 0).words[6], 0x10004000u);
    EXPECT_EQ(cfg(0, 1, 0).words[7], 0x1001u) << "I/O BAR restored";
    EXPECT_EQ(cfg(0, 1, 0).words[1] & 7, 7u) << "I/O, memory and bus master on";
    const pci_device* n = pci_get_device(2);
    EXPECT_EQ(n->bars[0].base, 0x12340000u) << "firmware address kept";
    EXPECT_EQ(n->bars[1].base, 0x80'0000'0000ull);
    EXPECT_EQ(cfg(0, 2, 0).words[4], 0x12340000u);
    EXPECT_TRUE(s_mapped.count(0x10000000) && s_mapped.count(0x12200000) && s_mapped.count(0x80'0000'0000ull));
    EXPECT_EQ(listing(),
              "00:00.0 1b36:0008 [0600] Host bridge\n"
              "00:01.0 1b36:000d [0c03] USB controller (xHCI)\n"
              "  Kesme: INT#A -> GIC IRQ 36\n"
              "  BAR0: 0x10000000 (16 KiB, MMIO 64-bit)\n"
              "  BAR1: 0x10004000 (256 B, MMIO 32-bit)\n"
              "  BAR2: 0x1000 (32 B, I/O)\n"
              "00:02.0 1af4:1000 [0200] Ethernet controller\n"
              "  BAR0: 0x12340000 (4 KiB, MMIO 32-bit)\n"
              "  BAR1: 0x8000000000 (2 MiB, MMIO 64-bit)\n");
}

TEST_F(Pci, AnExhaustedWindowLeavesTheBarUnassigned)
{
    bridge.mmio32_size = 0x3000;
    function& f = add(0, 1, 0, 0x1b36, 0x000d, 0x0c, 0x03, 0x30, 0);
    mem_bar(f, 0, 8192, false);
    mem_bar(f, 1, 8192, false);
    scan();
    const pci_device* d = pci_get_device(0);
    ASSERT_EQ(d->bar_count, 2u);
    EXPECT_EQ(d->bars[0].base, 0x10000000u);
    EXPECT_EQ(d->bars[1].base, 0u);
    EXPECT_EQ(fake::prints, std::vector<std::string>{"PCI: out of MMIO space\n"});
    EXPECT_EQ(cfg(0, 1, 0).words[1] & 7, 7u) << "still enabled";
}

TEST_F(Pci, SwizzleWithoutAMapAndTheMapWhenThereIsOne)
{
    EXPECT_EQ(pci_route_irq(bridge, 2, 2), 38u);
    EXPECT_EQ(pci_route_irq(bridge, 0, 1), 35u);
    EXPECT_EQ(pci_route_irq(bridge, 3, 4), 37u);
    // QEMU's map: for each slot 0-3 and pin, SPI 3 + (slot + pin - 1) mod 4.
    for (uint32_t slot = 0; slot < 4; ++slot)
        for (uint32_t pin = 1; pin <= 4; ++pin)
            put_cells(map, {slot << 11, 0, 0, pin, 0x8001, 0, 0, 0, 3 + (slot + pin - 1) % 4, 4});
    put_cells(mask, {0x1800, 0, 0, 7});
    bridge.interrupt_map = map.data();
    bridge.interrupt_map_len = unsigned(map.size());
    bridge.interrupt_mask = mask.data();
    bridge.interrupt_mask_len = unsigned(mask.size());
    EXPECT_EQ(pci_route_irq(bridge, 1, 1), 36u);
    EXPECT_EQ(pci_route_irq(bridge, 5, 2), 32u + 3 + (1 + 2 - 1) % 4) << "slot 5 masks to slot 1";
    // A private interrupt (type 1) is numbered from 16.
    std::vector<uint8_t> ppi;
    put_cells(ppi, {0, 0, 0, 1, 0x8001, 0, 0, 1, 7, 4});
    bridge.interrupt_map = ppi.data();
    bridge.interrupt_map_len = unsigned(ppi.size());
    EXPECT_EQ(pci_route_irq(bridge, 0, 1), 23u);
    EXPECT_EQ(pci_route_irq(bridge, 1, 1), 36u) << "no entry matches: the swizzle";
    bridge.interrupt_map_len = 39;  // no whole entry
    EXPECT_EQ(pci_route_irq(bridge, 0, 1), 35u);
}

TEST_F(Pci, FunctionsAreFoundByIdAndClassAndTheLineIsWritten)
{
    add(0, 0, 0, 0x1b36, 0x0008, 0x06, 0x00, 0, 0);
    add(0, 3, 0, 0x8086, 0x1234, 0x0c, 0x03, 0x20, 2, 0x80);  // multi-function
    add(0, 3, 2, 0x1b36, 0x000d, 0x0c, 0x03, 0x30, 1);
    add(0, 4, 1, 0x1111, 0x2222, 0x01, 0x08, 0x02, 0);         // fn 1 without fn 0: not seen
    scan();
    ASSERT_EQ(pci_device_count(), 3u);
    EXPECT_EQ(pci_find(0x1b36, 0x000d), pci_get_device(2));
    EXPECT_EQ(pci_find(0x1111, 0x2222), nullptr);
    EXPECT_EQ(pci_find_class(0x0c, 0x03, 0xFF), pci_get_device(1));
    EXPECT_EQ(pci_find_class(0x0c, 0x03, 0x30), pci_get_device(2));
    EXPECT_EQ(pci_find_class(0x0c, 0xFF, 0xFF), pci_get_device(1));
    EXPECT_EQ(pci_find_class(0x01, 0xFF, 0xFF), nullptr);
    EXPECT_EQ(pci_get_device(3), nullptr);
    EXPECT_EQ(pci_get_device(1)->gic_irq, 35u + (3 + 2 - 1) % 4);
    EXPECT_EQ(cfg(0, 3, 0).words[15] & 0xFF, 35u + (3 + 2 - 1) % 4);
    EXPECT_EQ(pci_get_device(0)->gic_irq, 0u);
}

TEST_F(Pci, NoDevicesAndClassNames)
{
    scan();
    EXPECT_EQ(listing(), "PCI: No devices found.\n");
    EXPECT_STREQ(pci_class_name(0x01, 0x06), "SATA controller");
    EXPECT_STREQ(pci_class_name(0x01, 0x42), "Storage");
    EXPECT_STREQ(pci_class_name(0x0c, 0x05), "Serial Bus");
    EXPECT_STREQ(pci_class_name(0x0d, 0x00), "Wireless");
    EXPECT_STREQ(pci_class_name(0x00, 0x00), "Device");
    EXPECT_STREQ(pci_class_name(0x0e, 0x00), "Device");
    EXPECT_STREQ(pci_class_name(0xff, 0x00), "Device");
}

} // namespace

// The device mapping, recorded.
void* io_map(uint64_t phys)
{
    s_mapped.insert(phys & ~((2ull << 20) - 1));
    return reinterpret_cast<void*>(phys);
}
