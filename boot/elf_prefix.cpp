// The loadable prefix of an ELF64 file. Every header field is range-checked
// against the bytes seen before it is used; when in doubt the whole file is
// asked for.
#include "boot/elf_prefix.h"

#include "kernel/elf.h"
#include "kernel/string.h"

uint64_t elf_file_prefix(const uint8_t* head, uint64_t head_size, uint64_t size)
{
    elf64_ehdr eh;
    if (head == nullptr || head_size < sizeof(eh) || head_size > size)
        return size;
    memcpy(&eh, head, sizeof(eh));
    if (memcmp(eh.e_ident, elf_magic, sizeof(elf_magic)) != 0 ||
        eh.e_phentsize != sizeof(elf64_phdr))
        return size;
    const uint64_t table = uint64_t(eh.e_phnum) * sizeof(elf64_phdr);
    if (eh.e_phoff > head_size || table > head_size - eh.e_phoff)
        return size;
    uint64_t need = eh.e_phoff + table > sizeof(eh) ? eh.e_phoff + table : sizeof(eh);
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        elf64_phdr ph;
        memcpy(&ph, head + eh.e_phoff + uint64_t(i) * sizeof(ph), sizeof(ph));
        if (ph.p_type != pt_load)
            continue;
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            return size;
        if (ph.p_offset + ph.p_filesz > need)
            need = ph.p_offset + ph.p_filesz;
    }
    return need;
}
