// HTTP/1.1 GET over the one TCP connection: splits the URL, resolves the
// host, sends one request with "Connection: close" and judges the answer
// (status, Content-Length or the server's close). A response the client
// cannot take whole, or whose status is not a number, is an error code,
// never a success.
#include "kernel/format.h"
#include "kernel/net/http.h"
#include "kernel/net/net.h"
#include "kernel/net/tcp_client.h"
#include "kernel/string.h"

namespace {

constexpr const char request_format[] =
    "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Tavrel/0.7 (aarch64)\r\nAccept: */*\r\n"
    "Connection: close\r\n\r\n";
constexpr const char status_prefix[] = "HTTP/1.";
constexpr size_t status_offset = 9;  // "HTTP/1.x " then three digits
constexpr int status_ok = 200;
constexpr int status_min = 100;  // the lowest status code there is
constexpr size_t no_length = ~size_t(0);

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }

bool starts_with(const uint8_t* p, size_t len, const char* prefix)
{
    size_t n = strlen(prefix);
    return len >= n && memcmp(p, prefix, n) == 0;
}

// Position of the first "\r\n\r\n", or len when there is none.
size_t find_blank_line(const uint8_t* p, size_t len)
{
    for (size_t i = 0; i + 4 <= len; ++i)
        if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i;
    return len;
}

// Position just after "\n<key>" (key in lower case) within [0, end), letters
// of the header folded to lower case; 0 when absent.
size_t find_header(const uint8_t* p, size_t end, const char* key)
{
    size_t n = strlen(key);
    for (size_t i = 0; i + 1 + n <= end; ++i) {
        if (p[i] != '\n')
            continue;
        size_t k = 0;
        while (k < n && lower(char(p[i + 1 + k])) == key[k])
            ++k;
        if (k == n)
            return i + 1 + n;
    }
    return 0;
}

// The value of Content-Length: no_length when absent or without digits;
// values beyond what any buffer holds saturate.
size_t content_length(const uint8_t* p, size_t end)
{
    size_t at = find_header(p, end, "content-length:");
    if (at == 0)
        return no_length;
    while (at < end && (p[at] == ' ' || p[at] == '\t'))
        ++at;
    if (at >= end || p[at] < '0' || p[at] > '9')
        return no_length;
    constexpr size_t saturated = size_t(1) << 40;
    size_t v = 0;
    while (at < end && p[at] >= '0' && p[at] <= '9') {
        if (v < saturated)
            v = v * 10 + size_t(p[at] - '0');
        ++at;
    }
    return v < saturated ? v : saturated;
}

// True when a Transfer-Encoding header names "chunked".
bool is_chunked(const uint8_t* p, size_t end)
{
    size_t at = find_header(p, end, "transfer-encoding:");
    if (at == 0)
        return false;
    constexpr const char word[] = "chunked";
    constexpr size_t word_len = sizeof word - 1;
    for (; at + word_len <= end && p[at] != '\r' && p[at] != '\n'; ++at) {
        size_t k = 0;
        while (k < word_len && lower(char(p[at + k])) == word[k])
            ++k;
        if (k == word_len)
            return true;
    }
    return false;
}

int finish(uint8_t* buf, size_t from, size_t len, size_t* body_len)
{
    memmove(buf, buf + from, len);
    buf[len] = 0;
    if (body_len != nullptr)
        *body_len = len;
    return 0;
}

} // namespace

int http_parse_url(const char* url, http_url* out)
{
    const char* p = url;
    if (strncmp(p, "http://", 7) == 0)
        p += 7;
    const char* slash = strchr(p, '/');
    size_t host_len = slash ? size_t(slash - p) : strlen(p);
    out->path = slash ? slash : "/";

    const char* colon = nullptr;
    for (size_t i = 0; i < host_len; ++i)
        if (p[i] == ':') {
            colon = p + i;
            break;
        }
    size_t name_len = colon ? size_t(colon - p) : host_len;
    if (name_len == 0 || name_len > http_host_max)
        return http_err_args;
    memcpy(out->host, p, name_len);
    out->host[name_len] = '\0';

    out->port = http_default_port;
    if (colon != nullptr) {
        const char* digits = colon + 1;
        size_t n = size_t(p + host_len - digits);
        if (n > 0) {
            uint32_t port = 0;
            for (size_t i = 0; i < n; ++i) {
                if (digits[i] < '0' || digits[i] > '9' || port > 65535)
                    return http_err_args;
                port = port * 10 + uint32_t(digits[i] - '0');
            }
            if (port == 0 || port > 65535)
                return http_err_args;
            out->port = uint16_t(port);
        }
    }
    return 0;
}

size_t http_format_request(const http_url& url, char* buf)
{
    // The format's text less its two "%s", plus what fills them.
    size_t need = sizeof request_format - 1 - 4 + strlen(url.path) + strlen(url.host);
    if (need >= http_request_max)
        return 0;
    snprintf(buf, http_request_max, request_format, url.path, url.host);
    return need;
}

int http_parse_response(uint8_t* buf, size_t len, size_t capacity, bool complete, size_t* body_len)
{
    buf[len] = 0;
    // A connection that stopped with the buffer full could have carried
    // more: what is missing did not fit.
    int incomplete = (!complete && len >= capacity) ? http_err_too_big : http_err_incomplete;

    size_t blank = find_blank_line(buf, len);
    bool is_http = starts_with(buf, len, "HTTP/");
    if (blank == len) {
        // Only an answer that is not HTTP at all may go without a header.
        if (complete && !is_http)
            return finish(buf, 0, len, body_len);
        return incomplete;
    }

    // We ask in HTTP/1.1: an answer in another version is not understood.
    if (is_http && !starts_with(buf, len, status_prefix))
        return http_err_malformed;
    if (is_http) {
        if (len < status_offset + 4 || buf[status_offset - 1] != ' ')
            return http_err_malformed;
        int status = 0;
        for (size_t i = 0; i < 3; ++i) {
            uint8_t c = buf[status_offset + i];
            if (c < '0' || c > '9')
                return http_err_malformed;
            status = status * 10 + (c - '0');
        }
        uint8_t after = buf[status_offset + 3];
        if (after != ' ' && after != '\r')
            return http_err_malformed;
        // 000 to 099 are no statuses at all; minus one of them would
        // read as success or as another error code.
        if (status < status_min)
            return http_err_malformed;
        if (status != status_ok)
            return -status;
    }

    size_t header_len = blank + 4;
    size_t body = len - header_len;
    if (is_chunked(buf, blank))
        return http_err_malformed;
    size_t want = content_length(buf, blank);
    if (want != no_length) {
        if (body < want)
            return (want > capacity - header_len) ? http_err_too_big : incomplete;
        return finish(buf, header_len, want, body_len);
    }
    if (!complete)
        return incomplete;
    return finish(buf, header_len, body, body_len);
}

int net_http_get(const char* url, uint8_t* out_buf, size_t max_len, size_t* out_len)
{
    if (url == nullptr || out_buf == nullptr || max_len == 0)
        return http_err_args;
    http_url u;
    if (http_parse_url(url, &u) != 0)
        return http_err_args;
    char request[http_request_max];
    size_t request_len = http_format_request(u, request);
    if (request_len == 0)
        return http_err_args;

    uint32_t ip;
    if (net_dns_resolve(u.host, &ip) != 0)
        return http_err_resolve;
    size_t capacity = max_len - 1;
    if (tcp_connect(ip, u.port, out_buf, capacity) != 0)
        return http_err_connect;
    tcp_outcome r = tcp_exchange(reinterpret_cast<const uint8_t*>(request), request_len);
    if (r.overflow)
        return http_err_too_big;
    if (r.len == 0)
        return http_err_empty;
    return http_parse_response(out_buf, r.len, capacity, r.complete, out_len);
}
