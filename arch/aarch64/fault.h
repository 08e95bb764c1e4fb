// Deliberate faults for the shell's diagnostic command: each kind makes one
// access that the kernel's page tables must refuse, so the exception report
// and the panic can be seen. Free of inline assembly.
#pragma once

// kind null or "": read an unmapped address. "text", "rodata": write to the
// kernel's code or read-only data. "alias": write to the kernel image
// through its direct-map alias. Does not return when the access faults (the
// exception report ends in a panic); returns -1 for an unknown kind or when
// the access unexpectedly went through (nothing is changed: the write
// stores the value it read).
int fault_trigger(const char* kind);
