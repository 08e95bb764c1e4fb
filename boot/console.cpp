// Firmware console output for the loader. Text is converted to UCS-2 in a
// small stack buffer, chunk by chunk, so no allocation is ever needed and a
// long string is printed whole.
#include "boot/console.h"

namespace {

constexpr unsigned chunk_chars = 64;
constexpr efi::uintn fail_pause_us = 3'000'000;

efi::simple_text_output* s_out;
efi::boot_services* s_boot;

struct status_entry {
    efi::status code;
    const char* name;
};

constexpr status_entry status_names[] = {
    {efi::success, "Success"},
    {efi::load_error, "Load Error"},
    {efi::invalid_parameter, "Invalid Parameter"},
    {efi::unsupported, "Unsupported"},
    {efi::bad_buffer_size, "Bad Buffer Size"},
    {efi::buffer_too_small, "Buffer Too Small"},
    {efi::not_ready, "Not Ready"},
    {efi::device_error, "Device Error"},
    {efi::write_protected, "Write Protected"},
    {efi::out_of_resources, "Out of Resources"},
    {efi::volume_corrupted, "Volume Corrupt"},
    {efi::volume_full, "Volume Full"},
    {efi::no_media, "No Media"},
    {efi::media_changed, "Media changed"},
    {efi::not_found, "Not Found"},
    {efi::access_denied, "Access Denied"},
    {efi::no_response, "No Response"},
    {efi::no_mapping, "No mapping"},
    {efi::timeout, "Time out"},
    {efi::not_started, "Not started"},
    {efi::already_started, "Already started"},
    {efi::aborted, "Aborted"},
    {efi::protocol_error, "Protocol Error"},
    {efi::incompatible_version, "Incompatible Version"},
    {efi::security_violation, "Security Violation"},
    {efi::crc_error, "CRC Error"},
    {efi::end_of_media, "End of Media"},
    {efi::end_of_file, "End of File"},
};

// Room for "status 0x" and sixteen digits.
char s_unknown_status[32];

void put_number(uint64_t value, unsigned base)
{
    char digits[24];
    unsigned n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0);
    char text[sizeof(digits) + 1];
    for (unsigned i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    console_print(text);
}

} // namespace

void console_init(efi::system_table* st)
{
    s_out = st->con_out;
    s_boot = st->boot;
}

void console_print(const char* text)
{
    if (s_out == nullptr)
        return;
    efi::char16 buffer[chunk_chars + 2];
    unsigned n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            buffer[n++] = u'\r';
        buffer[n++] = static_cast<unsigned char>(*p);
        if (n >= chunk_chars) {
            buffer[n] = 0;
            s_out->output_string(s_out, buffer);
            n = 0;
        }
    }
    if (n != 0) {
        buffer[n] = 0;
        s_out->output_string(s_out, buffer);
    }
}

void console_print_hex(uint64_t value)
{
    console_print("0x");
    put_number(value, 16);
}

void console_print_dec(uint64_t value) { put_number(value, 10); }

const char* console_status_name(efi::status s)
{
    for (const status_entry& e : status_names)
        if (e.code == s)
            return e.name;
    constexpr char prefix[] = "status 0x";
    unsigned n = 0;
    for (; prefix[n] != '\0'; ++n)
        s_unknown_status[n] = prefix[n];
    for (int shift = 60; shift >= 0; shift -= 4) {
        const unsigned d = (s >> shift) & 0xf;
        s_unknown_status[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    }
    s_unknown_status[n] = '\0';
    return s_unknown_status;
}

efi::status console_fail(const char* what, efi::status s, const char* detail)
{
    console_print("Tavrel loader: ");
    console_print(what);
    if (detail != nullptr) {
        console_print(" ");
        console_print(detail);
    }
    console_print(" (");
    console_print(console_status_name(s));
    console_print(")\n");
    if (s_boot != nullptr)
        s_boot->stall(fail_pause_us);
    return s;
}

void console_warn(const char* what)
{
    console_print("Tavrel loader: warning: ");
    console_print(what);
    console_print("\n");
}
