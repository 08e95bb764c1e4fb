// kernel_main: the fixed start-up sequence on the boot processor. Each step
// relies on the ones before it; the order is not to be changed.
#include "kernel/boot.h"
#include "kernel/console.h"
#include "kernel/format.h"
#include "kernel/halt.h"
#include "kernel/shell/shell.h"
#include "kernel/task.h"

extern "C" [[noreturn]] void kernel_main()
{
    boot_init();
    // vectors_init joins here.
    print("Tavrel: Hello\n");
    print("English locale active\n");
    kprintf("format %s %d %u %x %p %c %%\n", "ok", -2147483647 - 1, 0xFFFFFFFFu, 0xbeefu,
            reinterpret_cast<void*>(0x1234), 'A');
    // Interrupts, the timer self-test, memory, the heap self-test and the
    // secondary processors join here.
    // Devices (PCI, USB, disks, filesystems, network, keyboard) join here.
    task_init();
    print("[TS:READY]\n");
    shell_run();
}
