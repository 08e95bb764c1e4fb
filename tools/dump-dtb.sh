#!/bin/sh
# Dumps the device tree of the machine the run command starts (same machine
# options, CPUs and memory), so tests can walk the real tree on the host.
set -eu
out=$1
exec timeout 30 qemu-system-aarch64 -machine virt,gic-version=3,acpi=off,dumpdtb="$out" \
    -cpu cortex-a72 -smp 4 -m 1G -nodefaults -display none >/dev/null
