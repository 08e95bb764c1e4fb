// Fuzz harness: bytes from the serial line through the decoder into the line
// editor, as the shell receives them. The editor's record must stay
// consistent after every key, and every finished line must be UTF-8 of at
// most the line's capacity.
#include <stdlib.h>
#include <string.h>

#include "tests/host/fakes.h"
#include "tests/host/host_rename.h"

#include "kernel/shell/line_editor.h"
#include "kernel/shell/serial_decoder.h"

namespace {

// Counts code points; -1 when the text is not well-formed UTF-8.
int utf8_points(const char* s)
{
    int n = 0;
    for (size_t i = 0; s[i];) {
        const uint8_t c = uint8_t(s[i]);
        size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (more == 9)
            return -1;
        for (size_t k = 1; k <= more; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80)
                return -1;
        i += more + 1;
        ++n;
    }
    return n;
}

void check(const line_editor& e)
{
    if (e.length > line_capacity || e.cursor > e.length || e.history_pos > e.history_count)
        abort();
    for (unsigned i = 0; i < history_capacity; ++i)
        if (e.history_length[i] > line_capacity)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    static serial_decoder d;
    static line_editor e;
    d = serial_decoder{};
    e = line_editor{};
    char text[line_text_capacity];
    for (size_t i = 0; i < size; ++i) {
        const int key = serial_key(d, data[i]);
        if (key < 0 || (key > 0x10FFFF && (key < 0x110000 || key > 0x110006)))
            abort();  // only code points and the system's own key codes
        if (key == 0)
            continue;
        if (editor_key(e, key, text)) {
            const int n = utf8_points(text);
            if (n < 0 || unsigned(n) > line_capacity)
                abort();
            editor_clear(e);
        }
        check(e);
        if (fake::serial.size() > (1u << 20))
            fake::reset();
    }
    return 0;
}
