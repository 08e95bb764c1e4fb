#!/bin/sh
# Builds BOOTAA64.EFI into the directory given as $1, without CMake.
# Usage: boot/build.sh OUTDIR
set -eu
out=${1:?usage: build.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
mkdir -p "$out/loader-obj"
out=$(cd "$out" && pwd)
obj="$out/loader-obj"

CXX=${CXX:-clang++}
LLD_LINK=${LLD_LINK:-lld-link}
FLAGS="--target=aarch64-unknown-windows -ffreestanding -fno-stack-protector -fno-exceptions \
-fno-rtti -fshort-wchar -mno-stack-arg-probe -mgeneral-regs-only -O2 -std=c++20 -Wall -Wextra \
-I$root"

objects=""
for src in "$here"/*.cpp "$here"/*.S; do
    o="$obj/$(basename "$src").obj"
    # shellcheck disable=SC2086
    "$CXX" $FLAGS -c "$src" -o "$o"
    objects="$objects $o"
done
# shellcheck disable=SC2086
"$LLD_LINK" /subsystem:efi_application /entry:efi_main /nodefaultlib /machine:arm64 /Brepro \
    "/out:$out/BOOTAA64.EFI" $objects
