// Host tests of the boot-configuration parser: which lines name the kernel,
// how the volume prefix is stripped, and which paths are refused.
#include <gtest/gtest.h>

#include <string>

#include "boot/config.h"

namespace {

struct config_case {
    const char* name;
    config_format format;
    const char* text;
    config_result result;
    const char* path;
};

const config_case cases[] = {
    {"conf_plain", config_format::conf, "path: boot():/kernel.elf\n", config_result::found,
     "/kernel.elf"},
    {"conf_entry_indented_upper_key", config_format::conf,
     "timeout: 0\n/Tavrel\n    protocol: limine\n    PATH: boot():/boot/k.elf\n",
     config_result::found, "/boot/k.elf"},
    {"conf_kernel_path_key", config_format::conf, "\tkernel_path: boot:///kernel.elf",
     config_result::found, "/kernel.elf"},
    {"conf_space_before_colon", config_format::conf, "path : boot():/a.elf\n",
     config_result::found, "/a.elf"},
    {"conf_crlf", config_format::conf, "path: boot():/kernel.elf\r\n", config_result::found,
     "/kernel.elf"},
    {"conf_hash_suffix", config_format::conf, "path: boot():/kernel.elf#0123abcd\n",
     config_result::found, "/kernel.elf"},
    {"conf_first_entry_wins", config_format::conf,
     "/A\n path: boot():/first.elf\n/B\n path: boot():/second.elf\n", config_result::found,
     "/first.elf"},
    {"conf_comment_skipped", config_format::conf,
     "# path: boot():/wrong.elf\npath: boot():/right.elf\n", config_result::found, "/right.elf"},
    {"conf_module_path_is_not_kernel", config_format::conf,
     "module_path: boot():/initrd\npath: boot():/k.elf\n", config_result::found, "/k.elf"},
    {"conf_plain_absolute_path", config_format::conf, "path: /kernel.elf\n",
     config_result::found, "/kernel.elf"},
    {"conf_uppercase_resource", config_format::conf, "path: BOOT():/K.ELF\n",
     config_result::found, "/K.ELF"},
    {"conf_no_key", config_format::conf, "timeout: 3\n/Tavrel\n protocol: limine\n",
     config_result::no_path, nullptr},
    {"conf_empty", config_format::conf, "", config_result::no_path, nullptr},
    {"conf_cfg_syntax_not_read", config_format::conf, "KERNEL_PATH=boot:///kernel.elf\n",
     config_result::no_path, nullptr},
    {"conf_other_disk", config_format::conf, "path: hdd(1:1):/kernel.elf\n",
     config_result::bad_path, nullptr},
    {"conf_other_partition", config_format::conf, "path: boot(2):/kernel.elf\n",
     config_result::bad_path, nullptr},
    {"conf_relative", config_format::conf, "path: kernel.elf\n", config_result::bad_path,
     nullptr},
    {"conf_empty_value", config_format::conf, "path:\n", config_result::bad_path, nullptr},
    {"conf_root_only", config_format::conf, "path: boot():/\n", config_result::bad_path,
     nullptr},
    {"conf_backslash", config_format::conf, "path: boot():/a\\b\n", config_result::bad_path,
     nullptr},
    {"cfg_plain", config_format::cfg, "TIMEOUT=0\n:Tavrel\nKERNEL_PATH=boot:///kernel.elf\n",
     config_result::found, "/kernel.elf"},
    {"cfg_lower_indented", config_format::cfg, "  kernel_path=boot:///x/y.elf\n",
     config_result::found, "/x/y.elf"},
    {"cfg_path_key", config_format::cfg, "PATH=boot():/k.elf\n", config_result::found,
     "/k.elf"},
    {"cfg_conf_syntax_not_read", config_format::cfg, "path: boot():/k.elf\n",
     config_result::no_path, nullptr},
};

class config_table : public ::testing::TestWithParam<config_case> {};

TEST_P(config_table, names_the_expected_kernel)
{
    const config_case& c = GetParam();
    char out[64];
    const std::string text = c.text;
    const config_result r = config_kernel_path(text.data(), text.size(), c.format, out, sizeof(out));
    ASSERT_EQ(r, c.result);
    if (c.path != nullptr)
        EXPECT_STREQ(out, c.path);
}

INSTANTIATE_TEST_SUITE_P(cases, config_table, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(config, reads_no_byte_past_the_given_length)
{
    // The buffer continues past the length; the path must stop where the text does.
    const char text[] = "path: boot():/kernel.elfGARBAGE";
    char out[64];
    const size_t length = sizeof("path: boot():/kernel.elf") - 1;
    ASSERT_EQ(config_kernel_path(text, length, config_format::conf, out, sizeof(out)),
              config_result::found);
    EXPECT_STREQ(out, "/kernel.elf");
}

TEST(config, key_cut_off_by_the_length_is_not_found)
{
    const char text[] = "pa";
    char out[16];
    EXPECT_EQ(config_kernel_path(text, 2, config_format::conf, out, sizeof(out)),
              config_result::no_path);
}

TEST(config, path_that_does_not_fit_is_refused_not_truncated)
{
    const std::string text = "path: boot():/" + std::string(40, 'a') + "\n";
    char out[16];
    EXPECT_EQ(config_kernel_path(text.data(), text.size(), config_format::conf, out, sizeof(out)),
              config_result::bad_path);
    // Exactly filling the buffer with its terminator still works.
    const std::string fits = "path: boot():/abcdefghijklmn\n";  // 15 characters with the '/'
    EXPECT_EQ(config_kernel_path(fits.data(), fits.size(), config_format::conf, out, sizeof(out)),
              config_result::found);
    EXPECT_STREQ(out, "/abcdefghijklmn");
}

TEST(config, embedded_nul_in_path_is_refused)
{
    const char text[] = "path: boot():/ke\0rnel.elf\n";
    char out[64];
    EXPECT_EQ(config_kernel_path(text, sizeof(text) - 1, config_format::conf, out, sizeof(out)),
              config_result::bad_path);
}

} // namespace
