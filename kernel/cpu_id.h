// The processor's identification: MIDR_EL1 and CurrentEL behind plain
// functions (host tests fake them), and the one table that names the
// implementer codes, shared by the shell's cpu command and the desktop.
#pragma once

#include <stdint.h>

uint64_t cpu_read_midr();    // MIDR_EL1
unsigned cpu_current_el();   // CurrentEL bits 3:2: the exception level, 0..3

// MIDR_EL1 fields.
constexpr unsigned midr_implementer_shift = 24;
constexpr uint32_t midr_implementer_mask = 0xff;
constexpr unsigned midr_part_shift = 4;
constexpr uint32_t midr_part_mask = 0xfff;

constexpr unsigned midr_implementer(uint64_t midr)
{
    return unsigned(midr >> midr_implementer_shift) & midr_implementer_mask;
}
constexpr unsigned midr_part(uint64_t midr) { return unsigned(midr >> midr_part_shift) & midr_part_mask; }

// The implementer's name, or null for a code the table does not know.
constexpr const char* cpu_vendor_name(unsigned implementer)
{
    switch (implementer) {
    case 0x41: return "Arm";
    case 0x61: return "Apple";
    case 0x51: return "Qualcomm";
    default: return nullptr;
    }
}
