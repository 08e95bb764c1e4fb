// The one way portable kernel code stops the machine for good. Defined by
// the architecture code (and by a fake in host tests).
#pragma once

[[noreturn]] void halt_forever();
