// PCI Express enumeration behind the generic ECAM host bridge: up to 32
// functions with their class, legacy interrupt (routed through the bridge's
// interrupt-map) and BARs, which get addresses from the 32-bit window when
// the firmware left them at zero. The table is built once and read-only after.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct pci_bar {
    uint64_t base;  // bus/physical address; 0 when none
    uint64_t size;  // decoded size in bytes
    bool is_io;
    bool is_64;     // a 64-bit memory BAR, two BAR registers
    bool prefetch;
};

struct pci_device {
    uint8_t bus, dev, fn;
    uint16_t vendor_id, device_id;
    uint8_t class_code, subclass, prog_if;
    uint8_t header_type;  // multi-function bit included
    uint8_t irq_pin;      // 0 none, 1-4 = INTA-INTD
    unsigned int gic_irq; // 0 when the function has no pin
    pci_bar bars[6];      // in the order found, without gaps
    unsigned int bar_count;
};

constexpr unsigned pci_max_devices = 32;

// Configuration-space access to one function's 32-bit registers. The kernel
// uses the ECAM window; host tests give a model of their own.
struct pci_config_ops {
    uint32_t (*read32)(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset);
    void (*write32)(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset, uint32_t value);
};

// What the scan needs from the host bridge's description.
struct pci_host_bridge {
    uint64_t mmio32_base, mmio32_size;
    const uint8_t* interrupt_map;  // big-endian cells, or null
    unsigned interrupt_map_len;    // bytes
    const uint8_t* interrupt_mask;
    unsigned interrupt_mask_len;
    unsigned bus_count;            // 1..16
};

// Reads the bridge from the device tree, maps the ECAM window and scans.
void pci_init();

// Scans with the given access and bridge description (what pci_init does
// after reading the tree); replaces any earlier table.
void pci_scan(const pci_config_ops& ops, const pci_host_bridge& bridge);

size_t pci_device_count();
const pci_device* pci_get_device(size_t index);
const pci_device* pci_find(uint16_t vendor, uint16_t device);
// 0xFF as subclass or prog_if matches any value.
const pci_device* pci_find_class(uint8_t class_code, uint8_t subclass, uint8_t prog_if);
void pci_enable_device(const pci_device* pdev);

uint32_t pci_read32(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset);
void pci_write32(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset, uint32_t value);
uint16_t pci_read16(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset);
void pci_write16(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset, uint16_t value);
uint8_t pci_read8(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset);
void pci_write8(uint8_t bus, uint8_t dev, uint8_t fn, uint16_t offset, uint8_t value);

// The GIC interrupt of a function's pin: the first matching interrupt-map
// entry, else the standard swizzle onto the bridge's four interrupts.
unsigned pci_route_irq(const pci_host_bridge& bridge, uint8_t dev, uint8_t pin);

// The class name lspci prints.
const char* pci_class_name(uint8_t class_code, uint8_t subclass);

// Prints the table (the shell's lspci).
void lspci();
