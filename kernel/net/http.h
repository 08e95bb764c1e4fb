// The HTTP client's parsers, shared by net_http_get and its tests: the URL
// split into host, port and path, and the judgement of a received answer.
// Both only read or rearrange the caller's bytes.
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

// Judges the len received bytes in buf (buf has room for len + 1; capacity
// is the most the connection could hold; complete when the server closed
// with FIN). On 0 the body is moved to the start of buf, NUL-terminated,
// and its length stored in *body_len (when given). Otherwise one of the
// result codes of net_http_get.
int http_parse_response(uint8_t* buf, size_t len, size_t capacity, bool complete, size_t* body_len);
