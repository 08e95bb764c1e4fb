// VT100 and UTF-8 decoding of serial bytes. CR, LF, Backspace, DEL and ESC
// keep their meaning even inside an unfinished UTF-8 character. Malformed
// UTF-8 (stray or missing continuation bytes, overlong forms, surrogates,
// values above U+10FFFF) is dropped, never turned into some other key.
#include "kernel/shell/serial_decoder.h"

#include "kernel/keymap.h"
#include "kernel/utf8.h"

namespace {

constexpr unsigned state_idle = 0;
constexpr unsigned state_escape = 1;
constexpr unsigned state_csi = 2;

constexpr uint8_t byte_backspace = 8;
constexpr uint8_t byte_lf = 10;
constexpr uint8_t byte_cr = 13;
constexpr uint8_t byte_escape = 27;
constexpr uint8_t byte_del = 127;

int csi_final(serial_decoder& d, uint8_t b)
{
    d.state = state_idle;
    switch (b) {
    case 'A': return KEYCODE_UP;
    case 'B': return KEYCODE_DOWN;
    case 'C': return KEYCODE_RIGHT;
    case 'D': return KEYCODE_LEFT;
    case 'H': return KEYCODE_HOME;
    case 'F': return KEYCODE_END;
    case '1':
    case '3':
    case '4':
        d.state = b;  // ESC [ digit: a '~' is awaited
        return 0;
    default:
        return 0;
    }
}

int tilde_final(serial_decoder& d, uint8_t b)
{
    const unsigned digit = d.state;
    d.state = state_idle;
    if (b != '~')
        return 0;
    switch (digit) {
    case '1': return KEYCODE_HOME;
    case '3': return KEYCODE_DELETE;
    default: return KEYCODE_END;
    }
}

int continue_character(serial_decoder& d, uint8_t b)
{
    d.utf8 = utf8_append(d.utf8, b);
    if (--d.need > 0)
        return 0;
    const unsigned c = d.utf8;
    if (c < d.least || !utf8_is_scalar(c))
        return 0;
    return int(c);
}

} // namespace

int serial_key(serial_decoder& d, uint8_t b)
{
    switch (d.state) {
    case state_idle:
        break;
    case state_escape:
        d.state = b == '[' ? state_csi : state_idle;
        return 0;
    case state_csi:
        return csi_final(d, b);
    default:
        return tilde_final(d, b);
    }

    if (b == byte_cr || b == byte_lf)
        return KEYCODE_ENTER;
    if (b == byte_backspace || b == byte_del)
        return KEYCODE_BACKSPACE;
    if (b == byte_escape) {
        d.state = state_escape;
        return 0;
    }
    const bool continuation = utf8_is_continuation(b);
    if (d.need > 0) {
        if (continuation)
            return continue_character(d, b);
        d.need = 0;  // the open character is cut short; this byte starts afresh
    }
    utf8_lead lead;
    if (utf8_lead_of(b, lead)) {
        d.need = lead.follow;
        d.utf8 = lead.bits;
        d.least = lead.least;
        return 0;
    }
    if (continuation || b >= 0x80)
        return 0;  // a stray continuation byte, or 0xF8-0xFF
    return b;
}
