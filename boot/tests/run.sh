#!/bin/sh
# Builds and runs the loader's host tests (GoogleTest, sanitizers on).
# Usage: boot/tests/run.sh [BUILDDIR]   (default /tmp/tavrel-loader-tests)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
boot=$(dirname "$here")
root=$(dirname "$boot")
out=${1:-/tmp/tavrel-loader-tests}
mkdir -p "$out"
CXX=${HOST_CXX:-clang++}
# The loader's pure modules, compiled for the host exactly as written.
"$CXX" -std=c++20 -g -O1 -Wall -Wextra -fsanitize=address,undefined -fno-sanitize-recover=all \
    -I"$root" \
    "$here"/config_test.cpp "$here"/elf_test.cpp "$here"/memmap_test.cpp \
    "$here"/paging_test.cpp "$here"/requests_test.cpp \
    "$boot"/config.cpp "$boot"/elf.cpp "$boot"/memmap.cpp "$boot"/paging.cpp "$boot"/requests.cpp \
    -lgtest -lgtest_main -pthread -o "$out/loader_tests"
"$out/loader_tests"
