// The desktop's file manager: the current volume's root directory (up to 16
// entries as the filesystem reports them) with sizes and kinds, and a preview
// of a selected entry. With no volume mounted it says so instead of listing
// anything. State is static and survives runs.
#include "kernel/gui/files.h"

#include "fs/vfs.h"
#include "kernel/format.h"
#include "kernel/gui/apps.h"
#include "kernel/gui/draw.h"
#include "kernel/string.h"

namespace {

constexpr int row_top = 64;
constexpr int row_step = 22;
constexpr size_t preview_read = 127;
constexpr uint32_t kib = 1024;
constexpr uint32_t mib = 1024 * 1024;

files_entry s_files[files_max];
int s_file_count;
int s_selected_file = -1;
char s_file_preview[files_preview_size];
bool s_mounted;     // a volume is current
bool s_unreadable;  // ...but its root could not be listed

struct kind {
    const char* ext;
    const char* type;
    const char* preview;  // null: the file's content
};

constexpr kind kinds[] = {
    {".efi", "UEFI Boot", "[UEFI Bootloader Executable - PE32+ AArch64 ARM64 Binary]"},
    {".EFI", "UEFI Boot", "[UEFI Bootloader Executable - PE32+ AArch64 ARM64 Binary]"},
    {".elf", "ELF Binary", "[ELF64 AArch64 Executable - Tavrel Core Operating System]"},
    {".dtb", "DeviceTree", "[Flattened Device Tree Blob - QEMU ARM64 Hardware Spec]"},
    {".tsapp", "TS App", "[Tavrel User Application Package - AArch64 PIE]"},
    {".conf", "Config", nullptr},
    {".cfg", "Config", nullptr},
};

// The extension: from the last "." on, or null when there is none.
const char* extension(const char* name)
{
    const char* ext = nullptr;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '.')
            ext = p;
    return ext;
}

const kind* kind_of(const char* name)
{
    const char* ext = extension(name);
    if (ext == nullptr)
        return nullptr;
    for (const kind& k : kinds)
        if (strcmp(ext, k.ext) == 0)
            return &k;
    return nullptr;
}

void set_preview(const files_entry& e)
{
    const kind* k = kind_of(e.name);
    if (k != nullptr && k->preview != nullptr) {
        snprintf(s_file_preview, sizeof s_file_preview, "%s", k->preview);
        return;
    }
    s_file_preview[0] = '\0';
    // The listing is the root's, whatever directory the shell is in.
    char path[files_name_size + 1];
    snprintf(path, sizeof path, "/%s", e.name);
    char buf[preview_read + 1];
    size_t len = 0;
    if (fs_read_file(path, buf, preview_read, &len) != 0 || len == 0) {
        snprintf(s_file_preview, sizeof s_file_preview, "[Binary or empty file content]");
        return;
    }
    if (len > preview_read)
        len = preview_read;
    buf[len] = '\0';
    for (size_t i = 0; i < len; ++i)
        if (uint8_t(buf[i]) < 0x20 && buf[i] != '\n')
            buf[i] = ' ';
    snprintf(s_file_preview, sizeof s_file_preview, "%s", buf);
}

// Rows that fit above the preview panel.
bool row_shown(int i, int ch) { return row_top + row_step * i <= ch - 100; }

void size_text(uint32_t size, char* buf, size_t cap)
{
    if (size < kib)
        snprintf(buf, cap, "%u B", size);
    else if (size < mib)
        snprintf(buf, cap, "%u KB", size / kib);
    else
        snprintf(buf, cap, "%u MB", size / mib);
}

const char* volume_type()
{
    switch (fs_get_type()) {
    case FS_TYPE_FAT32: return "FAT32";
    case FS_TYPE_ZUZOVIVA: return "ZuzoviVA";
    default: return nullptr;
    }
}

} // namespace

void fs_list_callback(const fs_dirent* entry)
{
    if (entry == nullptr || s_file_count >= files_max)
        return;
    files_entry& e = s_files[s_file_count++];
    // At most 35 bytes, never half a character.
    size_t n = 0;
    while (n < files_name_size - 1 && entry->name[n] != '\0')
        ++n;
    if (n == files_name_size - 1)
        while (n > 0 && (uint8_t(entry->name[n]) & 0xC0) == 0x80)
            --n;
    memcpy(e.name, entry->name, n);
    e.name[n] = '\0';
    e.size = entry->size;
    e.is_dir = entry->is_dir;
}

void files_refresh()
{
    s_file_count = 0;
    s_mounted = fs_get_type() != FS_TYPE_NONE;
    s_unreadable = fs_ls("/", fs_list_callback) < 0;
    if (s_unreadable)
        s_file_count = 0;
}

const char* files_kind(const char* name)
{
    const kind* k = kind_of(name);
    return k != nullptr ? k->type : "Document";
}

void files_click(gui_window* win, int x, int y, uint8_t)
{
    const int cw = win->w - 2 * gui_border;
    const int ch = win->h - gui_title_height - gui_border;
    if (x < 10 || x >= cw - 10 || y < row_top)
        return;
    const int i = (y - row_top) / row_step;
    if (i >= s_file_count || !row_shown(i, ch))
        return;
    s_selected_file = i;
    set_preview(s_files[i]);
}

void files_paint(gui_window*, uint32_t*, int, int cx, int cy, int cw, int ch)
{
    fill_rect(cx, cy, cw, ch, 0xFFFFFF);
    fill_rect(cx + 10, cy + 8, cw - 20, 26, 0xF8FAFC);
    draw_rect(cx + 10, cy + 8, cw - 20, 26, 0xCBD5E1);
    char path[96];
    const char* type = volume_type();
    if (type != nullptr)
        snprintf(path, sizeof path, "Filesystem > Root Partition / (%s Volume)", type);
    else
        snprintf(path, sizeof path, "Filesystem > (no volume)");
    draw_text(cx + 18, cy + 13, path, 0x0F172A, 1);
    fill_rect(cx + 10, cy + 40, cw - 20, 22, 0xE2E8F0);
    draw_text(cx + 18, cy + 44, "Name", 0x64748B, 1);
    draw_text(cx + cw - 160, cy + 44, "Size", 0x64748B, 1);
    draw_text(cx + cw - 90, cy + 44, "Type", 0x64748B, 1);
    if (!s_mounted)
        draw_text(cx + 38, cy + row_top + 3, "No filesystem mounted", 0x64748B, 1);
    else if (s_unreadable)
        draw_text(cx + 38, cy + row_top + 3, "The volume's root directory could not be read", 0x64748B, 1);
    for (int i = 0; i < s_file_count && row_shown(i, ch); ++i) {
        const int y = cy + row_top + row_step * i;
        const files_entry& e = s_files[i];
        if (i == s_selected_file) {
            gradient_v(cx + 10, y, cw - 20, 21, 0xE0E7FF, 0xC7D2FE);
            draw_rect(cx + 10, y, cw - 20, 21, 0x818CF8);
        }
        draw_icon(cx + 16, y + 2, e.is_dir ? 4 : 0);
        draw_text(cx + 38, y + 3, e.name, 0x0F172A, 1);
        char size[24];
        size_text(e.size, size, sizeof size);
        draw_text(cx + cw - 160, y + 3, size, 0x64748B, 1);
        draw_text(cx + cw - 90, y + 3, files_kind(e.name), 0x64748B, 1);
    }
    fill_rect(cx + 10, cy + ch - 72, cw - 20, 64, 0xF8FAFC);
    draw_rect(cx + 10, cy + ch - 72, cw - 20, 64, 0xCBD5E1);
    if (s_selected_file < 0 || s_selected_file >= s_file_count) {
        draw_text(cx + 18, cy + ch - 52, "Select a file to inspect details or preview content.", 0x64748B, 1);
        return;
    }
    const files_entry& e = s_files[s_selected_file];
    char info[128];
    snprintf(info, sizeof info, "File: %s  |  Size: %u Bytes", e.name, e.size);
    draw_text(cx + 18, cy + ch - 66, info, 0x1D4ED8, 1);
    draw_text(cx + 18, cy + ch - 46, s_file_preview, 0x0F172A, 1);
}

int files_count() { return s_file_count; }

const files_entry* files_get(int i) { return i >= 0 && i < s_file_count ? &s_files[i] : nullptr; }

int files_selected() { return s_selected_file; }

const char* files_preview() { return s_file_preview; }

bool files_mounted() { return s_mounted; }
