// How much of an ELF64 file the loader must read: the headers and the file
// bytes of every PT_LOAD segment, so that symbols and debugging sections
// stay on the volume. Judged from the first bytes of the file only; pure.
#pragma once

#include <stdint.h>

// The leading bytes of a file of `size` bytes that loading needs, judged from
// its first `head_size` bytes. Anything that does not add up (not ELF, program
// headers beyond the head, a segment beyond the file) answers `size`, so that
// elf_check sees the whole file and judges it as usual.
uint64_t elf_file_prefix(const uint8_t* head, uint64_t head_size, uint64_t size);
