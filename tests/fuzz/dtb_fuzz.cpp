// Fuzz harness: the device-tree walk over a crafted blob held in a heap block
// of exactly its size (the header's total size is clipped to it, as the
// loader copies exactly that many bytes). Every answer must point inside the
// blob with its whole length.
#include <stdlib.h>

#include <algorithm>
#include <string.h>

#include <memory>

#include "tests/host/host_rename.h"

#include "arch/aarch64/dtb.h"
#include "kernel/boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    std::unique_ptr<uint8_t[]> blob(new uint8_t[size]);
    std::copy_n(data, size, blob.get());
    const uint32_t claimed = dt_cell(blob.get() + 4);
    if (claimed > size) {
        const uint32_t s = uint32_t(size);
        blob[4] = uint8_t(s >> 24);
        blob[5] = uint8_t(s >> 16);
        blob[6] = uint8_t(s >> 8);
        blob[7] = uint8_t(s);
    }
    dtb = blob.get();
    // The questions the kernel asks; each is one walk of the whole blob, so
    // the list stays short.
    static const char* const compatibles[] = {"arm,pl011", "arm,gic-v3", "virtio,mmio", ""};
    static const char* const props[] = {"interrupts", "interrupt-map", "compatible"};
    unsigned sum = 0;
    for (const char* c : compatibles) {
        for (unsigned inst = 0; inst < 2; ++inst) {
            for (unsigned idx = 0; idx < 2; ++idx)
                sum += unsigned(dt_reg(c, inst, idx));
            for (const char* p : props) {
                unsigned len = 0;
                const uint8_t* v = dt_prop(c, inst, p, &len);
                if (v == nullptr)
                    continue;
                if (v < blob.get() || v + len > blob.get() + size)
                    abort();
                for (unsigned i = 0; i < len; ++i)
                    sum += v[i];
            }
        }
    }
    dtb = nullptr;
    return int(sum & 0);
}
