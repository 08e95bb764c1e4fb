// Fuzz harness: the UEFI loader's two parsers of files from the boot volume,
// the configuration text (both forms) and the kernel's ELF image. The first
// byte picks the parser; an ELF the checks accept is also loaded, so its
// segment table is proven to stay inside the file and the run.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "boot/config.h"
#include "boot/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    memcpy(file.get(), data, size);
    if (pick < 128) {
        // Output buffers from 1 to 64 bytes: the result must fit and end in a NUL.
        const size_t out_size = 1 + pick % 64;
        std::unique_ptr<char[]> out(new char[out_size]);
        memset(out.get(), 'x', out_size);
        const config_format f = pick & 64 ? config_format::cfg : config_format::conf;
        const config_result r =
            config_kernel_path(reinterpret_cast<const char*>(file.get()), size, f, out.get(), out_size);
        if (r == config_result::found) {
            if (memchr(out.get(), 0, out_size) == nullptr || out[0] != '/')
                abort();
        }
        return 0;
    }
    elf_image image{};
    if (elf_check(file.get(), size, image) != elf_error::none)
        return 0;
    if (image.high <= image.low || image.count == 0 || image.count > elf_max_segments ||
        image.entry < image.low || image.entry >= image.high)
        abort();
    const uint64_t span = image.high - image.low;
    if (span > elf_max_span)
        abort();
    if (span > (16u << 20))
        return 0;
    std::unique_ptr<uint8_t[]> dest(new uint8_t[span]);
    elf_load(file.get(), image, dest.get());
    return 0;
}
