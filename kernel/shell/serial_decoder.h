// The serial line's byte decoder: VT100 cursor-key sequences and UTF-8 become
// system key codes, one byte at a time, so a sequence may be split across any
// number of polls. The caller owns one zero-initialised decoder per line.
#pragma once

#include <stdint.h>

struct serial_decoder {
    unsigned int state;  // 0 idle, 1 after ESC, 2 after ESC '[', or '1'/'3'/'4' awaiting '~'
    unsigned int utf8;   // the code point being assembled
    unsigned int need;   // continuation bytes still expected (0: no character open)
    unsigned int least;  // smallest value the open character may take (longer forms are overlong)
};

// Feeds one received byte; returns a key code or 0 (nothing complete yet, or
// a byte that was dropped).
int serial_key(serial_decoder& d, uint8_t b);
