// Fuzz harness: the HTTP client's judgement of a received answer. The buffer
// has exactly the room the client gives it (the bytes and one more); a
// success must come from a status of 200 (or an answer with no status line) and leave a NUL-terminated body no
// longer than what arrived.
#include <stdlib.h>

#include <algorithm>
#include <string.h>

#include <memory>

#include "tests/host/fakes.h"
#include "tests/host/host_rename.h"

#include "kernel/net/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    if (size == 0)
        return 0;
    const bool complete = data[0] & 1;
    const size_t capacity_extra = data[0] >> 1;
    ++data;
    --size;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size + 1]);
    std::copy_n(data, size, buf.get());
    buf[size] = 0;
    // An answer with a status line succeeds only with the code 200; one
    // without ("HTTP/" missing) is all body.
    bool says_200 = size < 5 || !std::equal(data, data + 5, "HTTP/");
    if (!says_200) {
        size_t i = 0;
        while (i < size && data[i] != ' ' && data[i] != '\r' && data[i] != '\n')
            ++i;
        while (i < size && data[i] == ' ')
            ++i;
        says_200 = i + 3 <= size && data[i] == '2' && data[i + 1] == '0' && data[i + 2] == '0' &&
                   (i + 3 == size || data[i + 3] < '0' || data[i + 3] > '9');
    }
    size_t body = 12345;
    const int r = http_parse_response(buf.get(), size, size + capacity_extra, complete, &body);
    if (r == 0 && (body > size || buf[body] != 0))
        abort();
    if (r == 0 && !says_200)
        abort();
    if (r > 0)
        abort();  // results are 0 or negative codes
    return 0;
}
