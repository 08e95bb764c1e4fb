// The supervisor-call interface offered to applications: the call number in
// x8, arguments in x0-x3, the result back in x0. This module owns the table
// of calls; the exception dispatcher only unpacks the frame and calls in.
#pragma once

#include <stdint.h>

constexpr unsigned syscall_count = 11;

// The result that replaces the caller's x0 for call `number` with the saved
// x0-x3 in `args`. Unknown numbers give -1 and print nothing.
uint64_t syscall_dispatch(uint64_t number, const uint64_t (&args)[4]);
