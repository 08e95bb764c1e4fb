// Device-tree hand-over. The header fields are big-endian; only the magic
// and the total size are needed to copy the blob whole.
#include "boot/devtree.h"

#include "kernel/string.h"
#include "boot/pages.h"

namespace {

uint32_t big_endian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

} // namespace

uint32_t devtree_total_size(const uint8_t* blob)
{
    if (blob == nullptr || big_endian32(blob + offsetof(fdt_header, magic)) != fdt_magic)
        return 0;
    const uint32_t size = big_endian32(blob + offsetof(fdt_header, totalsize));
    if (size < sizeof(fdt_header) || size > fdt_max_size)
        return 0;
    return size;
}

efi::status devtree_copy(const efi::system_table* st, uint64_t* phys, uint64_t* size)
{
    const uint8_t* blob = nullptr;
    for (efi::uintn i = 0; i < st->number_of_table_entries; ++i) {
        const efi::configuration_table& t = st->configuration[i];
        if (efi::guid_equal(t.vendor_guid, efi::device_tree_guid)) {
            blob = static_cast<const uint8_t*>(t.vendor_table);
            break;
        }
    }
    if (blob == nullptr)
        return efi::not_found;
    const uint32_t total = devtree_total_size(blob);
    if (total == 0)
        return efi::volume_corrupted;
    uint64_t pa = 0;
    const efi::status status = pages_alloc(pages_for(total), efi::loader_data, false, &pa);
    if (efi::is_error(status))
        return status;
    memcpy(reinterpret_cast<void*>(pa), blob, total);
    *phys = pa;
    *size = total;
    return efi::success;
}
