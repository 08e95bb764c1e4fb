// The file manager window: the listing's limits (16 stored, 8 drawn and
// selectable in the default window, 35-byte names), the kind of each name,
// the preview and its sanitising, the volume's type in the path bar, and
// the plain statement when no volume is mounted.
#include "tests/unit/gui_windows_fixture.h"

#include <string>

#include "kernel/gui/apps.h"
#include "kernel/gui/draw.h"
#include "kernel/gui/files.h"

namespace {

using fake_windows::add;

constexpr int CW = 556, CH = 330, CX = 102, CY = 118;  // the default window's content

gui_window files_window()
{
    gui_window w{};
    w.w = CW + 4;
    w.h = CH + 30;
    return w;
}

void click_row(int i, int x = 40)
{
    gui_window w = files_window();
    files_click(&w, x, 64 + 22 * i + 5, 1);
}

class Files : public WindowPaint {
protected:
    void SetUp() override
    {
        WindowPaint::SetUp();
        fake_windows::root.clear();
        files_refresh();
        // No selection from an earlier test: a click outside every row keeps
        // it, so choose the first row of an empty listing's successor later.
    }
    void paint()
    {
        gui_window w = files_window();
        files_paint(&w, g_backbuf, W, CX, CY, CW, CH);
    }
};

TEST_F(Files, KeepsSixteenEntriesAndDrawsEight)
{
    for (int i = 0; i < 20; ++i)
        add("file" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    files_refresh();
    ASSERT_EQ(files_count(), 16);
    EXPECT_STREQ(files_get(15)->name, "file15.txt");
    EXPECT_EQ(files_get(16), nullptr);
    paint();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(text_at(CX + 38, CY + 64 + 22 * i + 3, 0x0F172A), "file" + std::to_string(i) + ".txt");
    EXPECT_EQ(text_at(CX + 38, CY + 64 + 22 * 8 + 3, 0x0F172A), "");  // row 8 lies under the panel line
    // Rows 0-7 select; row 8 exists but is not shown, so it does not.
    click_row(7);
    EXPECT_EQ(files_selected(), 7);
    EXPECT_EQ(std::string(files_preview()), "content 7");
    click_row(8);
    EXPECT_EQ(files_selected(), 7);
    // The row's horizontal bounds: 10 <= x < cw - 10.
    click_row(2, 9);
    click_row(2, CW - 10);
    EXPECT_EQ(files_selected(), 7);
    click_row(2, 10);
    EXPECT_EQ(files_selected(), 2);
    click_row(3, CW - 11);
    EXPECT_EQ(files_selected(), 3);
    // Above the first row: nothing.
    gui_window w = files_window();
    files_click(&w, 40, 63, 1);
    EXPECT_EQ(files_selected(), 3);
}

TEST_F(Files, NamesAreCutAt35BytesAndNeverInsideALetter)
{
    add(std::string(40, 'n'), "x");
    add(std::string(34, 'a') + "ğb", "y");  // ğ would straddle byte 35
    add("dir", "", true);
    fake_windows::root[2].size = 0;
    files_refresh();
    ASSERT_EQ(files_count(), 3);
    EXPECT_EQ(std::string(files_get(0)->name), std::string(35, 'n'));
    EXPECT_EQ(std::string(files_get(1)->name), std::string(34, 'a'));
    EXPECT_TRUE(files_get(2)->is_dir);
}

TEST_F(Files, KindsAndPreviews)
{
    const struct {
        const char* name;
        const char* content;
        const char* kind;
        const char* preview;
    } cases[] = {
        {"BOOTAA64.EFI", "MZ", "UEFI Boot", "[UEFI Bootloader Executable - PE32+ AArch64 ARM64 Binary]"},
        {"shell.efi", "MZ", "UEFI Boot", "[UEFI Bootloader Executable - PE32+ AArch64 ARM64 Binary]"},
        {"kernel.elf", "\x7f" "ELF", "ELF Binary", "[ELF64 AArch64 Executable - Tavrel Core Operating System]"},
        {"virt.dtb", "\xd0\x0d", "DeviceTree", "[Flattened Device Tree Blob - QEMU ARM64 Hardware Spec]"},
        {"hello.tsapp", "TSAPP01", "TS App", "[Tavrel User Application Package - AArch64 PIE]"},
        {"limine.conf", "timeout: 0\r\n", "Config", "timeout: 0 \n"},
        {"limine.cfg", "TIMEOUT=0", "Config", "TIMEOUT=0"},
        {"notes.xyz", "a\tb\nc", "Document", "a b\nc"},
        {"README", "plain", "Document", "plain"},
        {"archive.tar.ELF", "x", "Document", "x"},  // only the last extension counts, case and all
        {"empty.txt", "", "Document", "[Binary or empty file content]"},
    };
    for (const auto& c : cases)
        add(c.name, c.content);
    files_refresh();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_STREQ(files_kind(cases[i].name), cases[i].kind) << cases[i].name;
        if (i < 8) {
            click_row(int(i));
            EXPECT_EQ(std::string(files_preview()), cases[i].preview) << cases[i].name;
        }
    }
    // Rows beyond the eighth are not clickable here: check them on their own.
    for (size_t i = 8; i < std::size(cases); ++i) {
        fake_windows::root.clear();
        add(cases[i].name, cases[i].content);
        files_refresh();
        click_row(0);
        EXPECT_EQ(std::string(files_preview()), cases[i].preview) << cases[i].name;
    }
    // A directory is classified by its name, and previews as unreadable.
    fake_windows::root.clear();
    add("EFI", "", true);
    files_refresh();
    click_row(0);
    EXPECT_STREQ(files_kind("EFI"), "Document");
    EXPECT_EQ(std::string(files_preview()), "[Binary or empty file content]");
}

TEST_F(Files, APreviewReadsAtMost127Bytes)
{
    add("long.txt", std::string(300, 'q'));
    files_refresh();
    click_row(0);
    EXPECT_EQ(std::string(files_preview()), std::string(127, 'q'));
    EXPECT_EQ(fake_windows::reads.back(), "/long.txt") << "the root's file, wherever the shell is";
}

TEST_F(Files, PaintsThePathBarRowsSizesAndTheSelection)
{
    fake_windows::mounted = FS_TYPE_ZUZOVIVA;
    add("tiny.txt", std::string(1023, 't'));
    add("kernel.elf", std::string(457016, 'k'));
    add("big.img", "");
    fake_windows::root[2].size = 3u << 20;
    add("EFI", "", true);
    files_refresh();
    click_row(0);
    paint();
    EXPECT_EQ(text_at(CX + 18, CY + 13, 0x0F172A), "Filesystem > Root Partition / (ZuzoviVA Volume)");
    EXPECT_EQ(text_at(CX + 18, CY + 44, 0x64748B, 4), "Name");
    EXPECT_EQ(text_at(CX + CW - 160, CY + 44, 0x64748B, 4), "Size");
    EXPECT_EQ(text_at(CX + CW - 90, CY + 44, 0x64748B, 4), "Type");
    const char* sizes[] = {"1023 B", "446 KB", "3 MB", "0 B"};
    const char* kinds[] = {"Document", "ELF Binary", "Document", "Document"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(text_at(CX + CW - 160, CY + 64 + 22 * i + 3, 0x64748B, 8), sizes[i]);
        EXPECT_EQ(text_at(CX + CW - 90, CY + 64 + 22 * i + 3, 0x64748B), kinds[i]);
    }
    // The selected row's highlight: gradient with its outline; others white.
    EXPECT_EQ(px(CX + 10, CY + 64), 0x818CF8u);
    gradient_v(0, 700, 4, 21, 0xE0E7FF, 0xC7D2FE);
    EXPECT_EQ(px(CX + 200, CY + 64 + 1), px(0, 701));
    EXPECT_EQ(px(CX + 200, CY + 64 + 22 + 1), 0xFFFFFFu);
    EXPECT_EQ(text_at(CX + 18, CY + CH - 66, 0x1D4ED8), "File: tiny.txt  |  Size: 1023 Bytes");
    EXPECT_EQ(text_at(CX + 18, CY + CH - 46, 0x0F172A, 59), std::string(59, 't'));
    EXPECT_EQ(px(CX + 10, CY + CH - 72), 0xCBD5E1u);

    // The selection survives a refresh that leaves it beyond the list.
    fake_windows::root.clear();
    fake_windows::mounted = FS_TYPE_FAT32;
    files_refresh();
    EXPECT_EQ(files_selected(), 0);
    clear_buffer();
    paint();
    EXPECT_EQ(text_at(CX + 18, CY + 13, 0x0F172A), "Filesystem > Root Partition / (FAT32 Volume)");
    EXPECT_EQ(text_at(CX + 18, CY + CH - 52, 0x64748B), "Select a file to inspect details or preview content.");
}

TEST_F(Files, WithNoVolumeItSaysSoAndListsNothing)
{
    add("ghost.txt", "x");
    fake_windows::mounted = FS_TYPE_NONE;
    files_refresh();
    EXPECT_EQ(files_count(), 0);
    EXPECT_FALSE(files_mounted());
    paint();
    EXPECT_EQ(text_at(CX + 18, CY + 13, 0x0F172A), "Filesystem > (no volume)");
    EXPECT_EQ(text_at(CX + 38, CY + 64 + 3, 0x64748B), "No filesystem mounted");
    click_row(0);
    EXPECT_EQ(fake_windows::reads.size(), 0u);

    // A volume whose root cannot be read: said so, not "no filesystem".
    fake_windows::mounted = FS_TYPE_FAT32;
    fake_windows::ls_fails = true;
    files_refresh();
    EXPECT_EQ(files_count(), 0);
    clear_buffer();
    paint();
    EXPECT_EQ(text_at(CX + 38, CY + 64 + 3, 0x64748B), "The volume's root directory could not be read");
}

} // namespace
