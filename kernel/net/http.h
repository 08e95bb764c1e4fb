// The HTTP client's parsers, shared by net_http_get and its tests: the URL
// split into host, port and path, the chunked transfer coding, the watch
// that ends a transfer once its outcome is known, and the judgement of a
// received answer. All only read or rearrange the caller's bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t http_host_max = 127;     // characters of a host name
constexpr size_t http_request_max = 256;  // bytes of request text
constexpr uint16_t http_default_port = 80;

struct http_url {
    char host[http_host_max + 1];
    uint16_t port;
    const char* path;  // points into the URL, or at "/"
};

// "http://host[:port][/path]" (the scheme is optional). 0, or
// http_err_args for a host that is empty or longer than 127 characters,
// or a port that is not a number from 1 to 65535.
int http_parse_url(const char* url, http_url* out);

// The request text for path and host into buf (http_request_max bytes):
// its length, or 0 when it does not fit.
size_t http_format_request(const http_url& url, char* buf);

// The chunked transfer coding, read as it arrives: hex chunk sizes (chunk
// extensions ignored), each chunk's data and its CR LF, the zero-size last
// chunk and the trailer lines up to the blank line (skipped).
enum class chunk_result : uint8_t { more, done, bad, too_big };
struct http_chunks {
    size_t limit;     // most body bytes accepted
    size_t pos;       // next unread byte of the coded body
    size_t out;       // body bytes decoded so far
    size_t left;      // data bytes of the current chunk still to come
    uint8_t phase;
};
constexpr size_t http_chunk_line_max = 1024;  // a size or trailer line, CR LF included
void http_chunks_start(http_chunks& c, size_t limit);
// Reads the coded bytes [c.pos, n) of `coded`. With dst, chunk data is
// copied to dst + c.out (dst may lie below coded in the same buffer). more:
// the stream needs more bytes; done: the last chunk and trailers are in;
// bad: not the chunked coding; too_big: the body would pass c.limit.
chunk_result http_chunks_read(http_chunks& c, const uint8_t* coded, size_t n, uint8_t* dst);

// What the answer received so far already settles, so the transfer can end
// without waiting for the server: a status other than 200, a body that is
// whole by its length or its last chunk, or one that cannot fit.
struct http_watch {
    size_t capacity;   // the most the connection can hold
    size_t body_max;   // the most body bytes the caller takes
    size_t scanned;    // bytes searched for the header's end
    size_t header_len; // 0 until the header has ended
    size_t length;     // Content-Length, or ~0 for none
    bool chunked;
    http_chunks chunks;
};
void http_watch_start(http_watch& w, size_t capacity, size_t body_max);
// false once the len bytes of data settle the outcome.
bool http_watch_more(http_watch& w, const uint8_t* data, size_t len);

// Judges the len received bytes in buf (buf has room for len + 1; capacity
// is the most the connection could hold; complete when the server closed
// with FIN; body_max the most body bytes taken). On 0 the body is moved to
// the start of buf (chunked bodies decoded), NUL-terminated, and its length
// stored in *body_len (when given). Otherwise one of the result codes of
// net_http_get.
int http_parse_response(uint8_t* buf, size_t len, size_t capacity, bool complete, size_t* body_len,
                        size_t body_max = ~size_t(0));
