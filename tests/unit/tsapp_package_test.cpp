// The package manager command against a scripted repository: every action's
// exact text, the URLs and disk paths both name forms give, the buffer
// limits (a 131,071-byte package installs, one byte more is -5), missing
// packages, bodies that are not application images, failed writes, refused
// over-long names and what run passes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/host_rename.h"
#include "tests/host/fake_package.h"
#include "tests/host/fakes.h"
#include "kernel/net/repo_host.h"
#include "kernel/tsapp/package.h"

namespace {

using words = std::vector<std::string>;

const std::string host = tsapp_repo_host;
const std::string base = "http://" + host + "/repo/";

// The smallest bodies that pass for each image form, padded to n bytes.
std::string elf(size_t n = 8) { return (std::string("\x7f" "ELF", 4) + std::string(n, 'e')).substr(0, n); }
std::string raw(size_t n = 8) { return (std::string("10PPAST\0", 8) + std::string(n, 'r')).substr(0, n); }

const std::string help_text =
    "Tavrel Application Manager (tsapp)\n"
    "Repository: http://" + host + "/repo\n"
    "Usage:\n"
    "  tsapp install <name>   download and install .tsapp package to disk\n"
    "  tsapp list             list available packages in repository\n"
    "  tsapp run <name>       run an installed .tsapp package\n"
    "  tsapp help             show this help text\n";

class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        fake_package::reset();
    }
    std::string cmd(const words& w)
    {
        std::vector<std::string> storage(w);
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        fake::reset();
        tsapp_cmd(static_cast<int>(argv.size()), argv.data());
        std::string out;
        for (auto& p : fake::prints)
            out += p;
        return out;
    }
};

TEST_F(Package, HelpComesWithoutAnActionAndWithEveryHelpWord)
{
    for (const words& w : {words{"tsapp"}, words{"tsapp", "help"}, words{"pkg", "-h"},
                           words{"tsapp", "--help"}})
        EXPECT_EQ(cmd(w), help_text) << w.size();
    EXPECT_TRUE(fake_package::fetched.empty());
}

TEST_F(Package, UnknownActionsNameTheWordTwice)
{
    for (const char* action : {"HELP", "remove", "", "List"})
        EXPECT_EQ(cmd({"tsapp", action, "hello"}), std::string("tsapp: unknown action '") + action +
                                                      "' (type 'tsapp help' or 'tsapp install " +
                                                      action + "')\n");
}

TEST_F(Package, ListShowsTheIndexAsServed)
{
    const std::string index = "PACKAGE  BYTES\n-------\nhello  9000  greets\n";
    fake_package::repo[base + "INDEX.txt"] = {0, index};
    for (const char* action : {"list", "update"}) {
        EXPECT_EQ(cmd({"tsapp", action}), "Connecting to " + base + "INDEX.txt ...\n" +
                                              "\nAvailable Packages in Repository:\n" + index +
                                              "\nUse 'tsapp install <name>' to download and install.\n");
        EXPECT_EQ(fake_package::fetch_limits.back(), 16382u);
    }
}

TEST_F(Package, ListReportsAFailedFetch)
{
    fake_package::repo[base + "INDEX.txt"] = {-3, ""};
    EXPECT_EQ(cmd({"tsapp", "list"}), "Connecting to " + base + "INDEX.txt ...\n"
                                      "tsapp: failed to fetch repository index (error -3)\n");
}

TEST_F(Package, IndexAtTheBufferLimitIsShownWhole)
{
    const std::string index(16382, 'i');
    fake_package::repo[base + "INDEX.txt"] = {0, index};
    EXPECT_NE(cmd({"tsapp", "list"}).find(index + "\nUse 'tsapp"), std::string::npos);
    fake_package::repo[base + "INDEX.txt"] = {0, index + "j"};
    EXPECT_NE(cmd({"tsapp", "list"}).find("(error -5)"), std::string::npos);
}

TEST_F(Package, InstallByEitherNameFetchesAndStoresTheSameFile)
{
    const std::string image = std::string("\x7f" "ELF", 4) + std::string(100, '\0');
    fake_package::repo[base + "hello.tsapp"] = {0, image};
    for (const char* name : {"hello", "hello.tsapp"}) {
        fake_package::files.clear();
        EXPECT_EQ(cmd({"tsapp", "install", name, "ignored"}),
                  "Downloading " + base + "hello.tsapp ...\n"
                  "[SUCCESS] Installed '/hello.tsapp' (104 bytes)\n"
                  "You can now run it by typing: run hello.tsapp  or  hello.tsapp\n")
            << name;
        EXPECT_EQ(fake_package::fetched.back(), base + "hello.tsapp");
        EXPECT_EQ(fake_package::fetch_limits.back(), 131071u) << "the body alone";
        EXPECT_GT(fake_package::fetch_buffers.back(), 131072u) << "room for the header beside it";
        ASSERT_EQ(fake_package::files.count("/hello.tsapp"), 1u) << name;
        EXPECT_EQ(fake_package::files["/hello.tsapp"], image);
    }
}

TEST_F(Package, InstallFailuresLeaveNoFile)
{
    struct row {
        const char* what;
        fake_package::answer answer;
        bool write_fails;
        std::string expected;
    };
    const std::string url = base + "big.tsapp";
    const std::vector<row> rows = {
        {"missing package", {-404, ""}, false,
         "tsapp error: Download failed from " + url + " (network code -404)\n"},
        {"empty body", {0, ""}, false, "tsapp error: Download failed from " + url + " (network code 0)\n"},
        {"131,072 bytes", {0, elf(131072)}, false,
         "tsapp error: Download failed from " + url + " (network code -5)\n"},
        {"chunked coding broken", {-8, ""}, false,
         "tsapp error: Download failed from " + url + " (network code -8)\n"},
        {"an HTML page", {0, "<html>not here</html>"}, false,
         "tsapp error: " + url + " is not an application image (ELF or TSAPP01); nothing stored\n"},
        {"a cut ELF magic", {0, "\x7f" "EL"}, false,
         "tsapp error: " + url + " is not an application image (ELF or TSAPP01); nothing stored\n"},
        {"a raw magic without its NUL", {0, "10PPAST"}, false,
         "tsapp error: " + url + " is not an application image (ELF or TSAPP01); nothing stored\n"},
        {"disk write fails", {0, elf()}, true, "tsapp error: Disk write failed for '/big.tsapp'\n"},
    };
    for (const row& r : rows) {
        fake_package::reset();
        if (r.answer.result != -404)
            fake_package::repo[url] = r.answer;
        fake_package::write_fails = r.write_fails;
        EXPECT_EQ(cmd({"tsapp", "install", "big"}), "Downloading " + url + " ...\n" + r.expected) << r.what;
        EXPECT_TRUE(fake_package::files.empty()) << r.what;

        // The same over an installed package: it stays as it was.
        fake_package::files["/big.tsapp"] = elf(50);
        cmd({"tsapp", "install", "big"});
        EXPECT_EQ(fake_package::files["/big.tsapp"], elf(50)) << r.what;
    }
}

TEST_F(Package, BothImageFormsInstall)
{
    for (const std::string& image : {elf(4), raw(8), raw(300)}) {
        fake_package::files.clear();
        fake_package::repo[base + "app.tsapp"] = {0, image};
        EXPECT_EQ(tsapp_package_install("app", nullptr, 0), 0) << image.size();
        EXPECT_EQ(fake_package::files["/app.tsapp"], image);
    }
}

TEST_F(Package, PackageOfTheLargestSizeInstalls)
{
    const std::string body = elf(131071);
    fake_package::repo[base + "big.tsapp"] = {0, body};
    EXPECT_EQ(cmd({"tsapp", "install", "big"}),
              "Downloading " + base + "big.tsapp ...\n"
              "[SUCCESS] Installed '/big.tsapp' (131071 bytes)\n"
              "You can now run it by typing: run big.tsapp  or  big.tsapp\n");
    EXPECT_EQ(fake_package::files["/big.tsapp"].size(), 131071u);
}

TEST_F(Package, InstallWithoutANameShowsItsUsage)
{
    EXPECT_EQ(cmd({"tsapp", "install"}), "Usage: tsapp install <package_name>\n");
    EXPECT_TRUE(fake_package::fetched.empty());
}

TEST_F(Package, InstallResultsAndStatusLines)
{
    char status[128];
    EXPECT_EQ(tsapp_package_install(nullptr, status, sizeof status), -1);
    EXPECT_STREQ(status, "tsapp: package name required");
    EXPECT_EQ(tsapp_package_install("", status, sizeof status), -1);
    EXPECT_STREQ(status, "tsapp: package name required");
    fake_package::repo[base + "ok.tsapp"] = {0, elf()};
    EXPECT_EQ(tsapp_package_install("ok", nullptr, 0), 0) << "no status buffer is fine";
    EXPECT_EQ(tsapp_package_install("ok", status, 8), 0);
    EXPECT_STREQ(status, "Install") << "the status is cut to its buffer";
    fake_package::write_fails = true;
    EXPECT_EQ(tsapp_package_install("ok", status, sizeof status), -2);
    EXPECT_STREQ(status, "Disk write failed for '/ok.tsapp'");
}

TEST_F(Package, NamesTooLongForTheDiskPathAreRefusedNotCut)
{
    const std::string name(60, 'n');  // "/" + 60 + ".tsapp" needs 68 bytes
    fake_package::repo[base + name + ".tsapp"] = {0, "x"};
    EXPECT_EQ(cmd({"tsapp", "install", name}), "tsapp error: tsapp: package name too long\n");
    EXPECT_TRUE(fake_package::fetched.empty());
    EXPECT_TRUE(fake_package::files.empty());
    const std::string fits(56, 'f');  // "/" + 56 + ".tsapp" + NUL = 64
    fake_package::repo[base + fits + ".tsapp"] = {0, elf()};
    EXPECT_EQ(tsapp_package_install(fits.c_str(), nullptr, 0), 0);
    EXPECT_EQ(fake_package::files.count("/" + fits + ".tsapp"), 1u);
}

TEST_F(Package, RunStartsTheInstalledFileWithTheNameAsTyped)
{
    fake_package::files["hello.tsapp"] = "image";
    EXPECT_EQ(cmd({"tsapp", "run", "hello", "a", "b"}), "") << "the exit code is not shown";
    ASSERT_EQ(fake_package::runs.size(), 1u);
    EXPECT_EQ(fake_package::runs[0].path, "hello.tsapp");
    EXPECT_EQ(fake_package::runs[0].argv, (words{"hello", "a", "b"}));
    cmd({"pkg", "run", "hello.tsapp"});
    ASSERT_EQ(fake_package::runs.size(), 2u);
    EXPECT_EQ(fake_package::runs[1].path, "hello.tsapp");
    EXPECT_EQ(fake_package::runs[1].argv, (words{"hello.tsapp"}));
}

TEST_F(Package, RunOfAMissingPackageSuggestsTheInstall)
{
    EXPECT_EQ(cmd({"tsapp", "run", "calc"}),
              "tsapp: 'calc.tsapp' not found on disk. Try 'tsapp install calc'\n");
    EXPECT_EQ(cmd({"tsapp", "run"}), "Usage: tsapp run <package_name>\n");
    EXPECT_TRUE(fake_package::runs.empty());
}

} // namespace
