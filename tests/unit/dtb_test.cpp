// Device-tree lookup on the machine's real tree (dumped by the build) and on
// small blobs built here that cover the walk's edge cases and malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/host_rename.h"
#include "arch/aarch64/dtb.h"
#include "kernel/boot.h"

namespace {

// Builds a flattened tree token by token.
class fdt_builder {
public:
    fdt_builder& begin(const std::string& name)
    {
        word(1);
        bytes(name.c_str(), name.size() + 1);
        align();
        return *this;
    }
    fdt_builder& end()
    {
        word(2);
        return *this;
    }
    fdt_builder& prop(const std::string& name, const std::vector<uint8_t>& value)
    {
        word(3);
        word(uint32_t(value.size()));
        word(string_offset(name));
        bytes(value.data(), value.size());
        align();
        return *this;
    }
    fdt_builder& cells(const std::string& name, std::vector<uint32_t> v)
    {
        std::vector<uint8_t> b;
        for (uint32_t c : v)
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(uint8_t(c >> s));
        return prop(name, b);
    }
    fdt_builder& str(const std::string& name, const std::string& v)
    {
        return prop(name, std::vector<uint8_t>(v.begin(), v.end()));
    }
    fdt_builder& raw_word(uint32_t w)
    {
        word(w);
        return *this;
    }
    std::vector<uint8_t> finish()
    {
        word(9);
        std::vector<uint8_t> blob(40, 0);
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                blob[off + i] = uint8_t(v >> (24 - 8 * i));
        };
        put(0, 0xd00dfeed);
        put(8, 40);
        put(12, uint32_t(40 + structs.size()));
        put(32, uint32_t(strings.size()));
        put(36, uint32_t(structs.size()));
        blob.insert(blob.end(), structs.begin(), structs.end());
        blob.insert(blob.end(), strings.begin(), strings.end());
        put(4, uint32_t(blob.size()));
        return blob;
    }

private:
    void word(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            structs.push_back(uint8_t(v >> (24 - 8 * i)));
    }
    void bytes(const void* p, size_t n)
    {
        auto* b = static_cast<const uint8_t*>(p);
        structs.insert(structs.end(), b, b + n);
    }
    void align()
    {
        while (structs.size() % 4)
            structs.push_back(0);
    }
    uint32_t string_offset(const std::string& name)
    {
        std::string all(strings.begin(), strings.end());
        size_t at = all.find(name + '\0');
        if (at != std::string::npos)
            return uint32_t(at);
        uint32_t off = uint32_t(strings.size());
        strings.insert(strings.end(), name.begin(), name.end());
        strings.push_back(0);
        return off;
    }
    std::vector<uint8_t> structs, strings;
};

std::string compat(std::initializer_list<const char*> names)
{
    std::string s;
    for (auto n : names) {
        s += n;
        s += '\0';
    }
    return s;
}

class DeviceTree : public ::testing::Test {
protected:
    void use(std::vector<uint8_t> b)
    {
        blob = std::move(b);
        dtb = blob.data();
    }
    void TearDown() override { dtb = nullptr; }
    std::vector<uint8_t> blob;
};

TEST_F(DeviceTree, MachineTreeNamesTheDevicesTheKernelUses)
{
    std::ifstream f(TAVREL_BUILD_DIR "/virt.dtb", std::ios::binary);
    ASSERT_TRUE(f) << "build/virt.dtb missing";
    use(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
    EXPECT_EQ(dt_reg("arm,pl011", 0, 0), 0x09000000u);
    EXPECT_EQ(dt_reg("arm,pl031", 0, 0), 0x09010000u);
    EXPECT_EQ(dt_reg("arm,gic-v3", 0, 0), 0x08000000u);
    EXPECT_EQ(dt_reg("arm,gic-v3", 0, 1), 0x080a0000u);
    EXPECT_EQ(dt_reg("pci-host-ecam-generic", 0, 0), 0x4010000000ull);
    // 32 virtio windows, counted in blob order.
    std::vector<uint64_t> windows;
    for (unsigned i = 0; i < 40; ++i) {
        uint64_t a = dt_reg("virtio,mmio", i, 0);
        if (a == 0)
            break;
        windows.push_back(a);
    }
    ASSERT_EQ(windows.size(), 32u);
    std::sort(windows.begin(), windows.end());
    for (unsigned i = 0; i < 32; ++i)
        EXPECT_EQ(windows[i], 0x0a000000u + 0x200u * i);
    unsigned len = 0;
    const uint8_t* irq = dt_prop("arm,pl011", 0, "interrupts", &len);
    ASSERT_NE(irq, nullptr);
    ASSERT_EQ(len, 12u);
    EXPECT_EQ(irq[7], 1);  // SPI 1 = INTID 33
    EXPECT_EQ(dt_prop("arm,pl011", 0, "compatible", nullptr), nullptr);
    EXPECT_EQ(dt_reg("no,such-device", 0, 0), 0u);
}

TEST_F(DeviceTree, EitherCompatibleStringFindsTheNodeButNotAnUnterminatedOne)
{
    fdt_builder b;
    b.begin("").cells("#address-cells", {1}).cells("#size-cells", {1});
    b.begin("a").str("compatible", compat({"vendor,one", "vendor,two"})).cells("reg", {0x100, 0x10}).end();
    b.begin("b").str("compatible", std::string("vendor,three")).cells("reg", {0x200, 0x10}).end();
    b.end();
    use(b.finish());
    EXPECT_EQ(dt_reg("vendor,one", 0, 0), 0x100u);
    EXPECT_EQ(dt_reg("vendor,two", 0, 0), 0x100u);
    EXPECT_EQ(dt_reg("vendor,three", 0, 0), 0u);
    EXPECT_EQ(dt_reg("vendor", 0, 0), 0u);
}

TEST_F(DeviceTree, RegEntriesFollowTheParentsCellCounts)
{
    fdt_builder b;
    b.begin("");  // root: no cell declarations, so its children use 2 and 1
    b.begin("wide").cells("#address-cells", {2}).cells("#size-cells", {2});
    b.begin("dev2x2").str("compatible", compat({"t,wide"}))
        .cells("reg", {0x1, 0x2, 0x0, 0x1000, 0x3, 0x4, 0x0, 0x2000}).end();
    b.end();
    b.begin("narrow").cells("#address-cells", {1}).cells("#size-cells", {1});
    b.begin("dev1x1").str("compatible", compat({"t,narrow"})).cells("reg", {0x10, 0x4, 0x20, 0x4}).end();
    b.end();
    b.begin("dflt").str("compatible", compat({"t,default"})).cells("reg", {0x5, 0x6, 0x7, 0x8, 0x9, 0xa}).end();
    b.begin("nocells").cells("#address-cells", {0});
    b.begin("dev0").str("compatible", compat({"t,zero"})).cells("reg", {0x1}).end();
    b.end();
    b.begin("three").cells("#address-cells", {3});
    b.begin("dev3").str("compatible", compat({"t,three"})).cells("reg", {1, 2, 3, 4}).end();
    b.end();
    b.begin("huge").cells("#size-cells", {0x3ffffffe});
    b.begin("devhuge").str("compatible", compat({"t,huge"})).cells("reg", {1, 2}).end();
    b.end();
    b.end();
    use(b.finish());
    EXPECT_EQ(dt_reg("t,wide", 0, 0), 0x100000002ull);
    EXPECT_EQ(dt_reg("t,wide", 0, 1), 0x300000004ull);
    EXPECT_EQ(dt_reg("t,wide", 0, 2), 0u);
    EXPECT_EQ(dt_reg("t,narrow", 0, 1), 0x20u);
    EXPECT_EQ(dt_reg("t,default", 0, 0), 0x500000006ull);
    EXPECT_EQ(dt_reg("t,default", 0, 1), 0x800000009ull);
    EXPECT_EQ(dt_reg("t,zero", 0, 0), 0u);
    EXPECT_EQ(dt_reg("t,three", 0, 0), 0u);
    EXPECT_EQ(dt_reg("t,huge", 0, 0), 0u);
}

TEST_F(DeviceTree, InstancesCountEndTokensAndAMissingPropertyStillCounts)
{
    fdt_builder b;
    b.begin("");
    b.begin("s0").str("compatible", compat({"t,sib"})).end();
    b.begin("s1").str("compatible", compat({"t,sib"})).cells("status", {1}).end();
    b.begin("s2").str("compatible", compat({"t,sib"})).cells("status", {2})
        .raw_word(4).cells("status", {3}).end();  // a no-op, then a duplicate that wins
    b.begin("parent").str("compatible", compat({"t,nest"})).cells("status", {10});
    b.begin("child").str("compatible", compat({"t,nest"})).cells("status", {11}).end();
    b.end();
    b.end();
    use(b.finish());
    unsigned len = 99;
    EXPECT_EQ(dt_prop("t,sib", 0, "status", &len), nullptr);
    EXPECT_EQ(len, 99u);
    const uint8_t* v = dt_prop("t,sib", 1, "status", &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(len, 4u);
    v = dt_prop("t,sib", 2, "status", nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[3], 3);
    EXPECT_EQ(dt_prop("t,sib", 3, "status", nullptr), nullptr);
    // Children end before their parent, so the child is instance 0.
    EXPECT_EQ(dt_prop("t,nest", 0, "status", nullptr)[3], 11);
    EXPECT_EQ(dt_prop("t,nest", 1, "status", nullptr)[3], 10);
}

TEST_F(DeviceTree, MalformedBlobsAreNotFoundNeverReadPastTheEnd)
{
    auto good = [] {
        fdt_builder b;
        b.begin("").begin("d").str("compatible", compat({"t,d"})).cells("reg", {0, 0x40, 0x10}).end().end();
        return b.finish();
    };
    use(good());
    ASSERT_EQ(dt_reg("t,d", 0, 0), 0x40u);

    // Bad magic.
    auto bad = good();
    bad[0] = 0;
    use(bad);
    EXPECT_EQ(dt_reg("t,d", 0, 0), 0u);

    // Property length running past the structure block.
    bad = good();
    {
        // Find the reg property's length word (value 12) and inflate it.
        for (size_t i = 40; i + 4 <= bad.size(); i += 4)
            if (bad[i] == 0 && bad[i + 1] == 0 && bad[i + 2] == 0 && bad[i + 3] == 12) {
                bad[i + 2] = 0x10;
                break;
            }
    }
    use(bad);
    EXPECT_EQ(dt_reg("t,d", 0, 0), 0u);

    // Name offset outside the strings block.
    bad = good();
    bad[32] = bad[33] = bad[34] = 0;
    bad[35] = 2;
    use(bad);
    EXPECT_EQ(dt_reg("t,d", 0, 0), 0u);

    // Nesting deeper than 24 levels.
    fdt_builder deep;
    for (int i = 0; i < 30; ++i)
        deep.begin("n");
    deep.str("compatible", compat({"t,deep"}));
    for (int i = 0; i < 30; ++i)
        deep.end();
    use(deep.finish());
    EXPECT_EQ(dt_prop("t,deep", 0, "compatible", nullptr), nullptr);
    EXPECT_EQ(dt_reg("t,deep", 0, 0), 0u);

    // An unknown token ends the walk before the node closes.
    fdt_builder unknown;
    unknown.begin("").begin("d").str("compatible", compat({"t,u"})).cells("reg", {0, 1, 1}).raw_word(7).end().end();
    use(unknown.finish());
    EXPECT_EQ(dt_reg("t,u", 0, 0), 0u);

    // A property at depth 0 and a structure block too small.
    fdt_builder top;
    top.cells("reg", {1});
    use(top.finish());
    EXPECT_EQ(dt_reg("t,d", 0, 0), 0u);
    dtb = nullptr;
    EXPECT_EQ(dt_reg("t,d", 0, 0), 0u);
    EXPECT_EQ(dt_prop("t,d", 0, "reg", nullptr), nullptr);
}

TEST_F(DeviceTree, UnterminatedNodeNameAtTheEndIsRefused)
{
    std::vector<uint8_t> b(40 + 8, 0);
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[off + i] = uint8_t(v >> (24 - 8 * i));
    };
    put(0, 0xd00dfeed);
    put(8, 40);
    put(12, 48);
    put(32, 0);
    put(36, 8);
    put(40, 1);
    b[44] = 'a';
    b[45] = 'b';
    b[46] = 'c';
    b[47] = 'd';  // no NUL before the end of the block
    use(b);
    EXPECT_EQ(dt_reg("x", 0, 0), 0u);
}

// Crafted headers whose blocks reach past the blob, and a structure block
// of unaligned size whose last node name pads past its end. Each blob sits
// in a heap block of exactly its total size, so the sanitizer sees any
// read beyond it.
TEST_F(DeviceTree, BlocksReachingPastTheBlobAreRefused)
{
    auto header = [](std::vector<uint8_t>& b, uint32_t total, uint32_t off_struct, uint32_t size_struct,
                     uint32_t off_strings, uint32_t size_strings) {
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[off + i] = uint8_t(v >> (24 - 8 * i));
        };
        put(0, 0xd00dfeed);
        put(4, total);
        put(8, off_struct);
        put(12, off_strings);
        put(32, size_strings);
        put(36, size_struct);
    };
    auto word = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(uint8_t(v >> s));
    };
    struct crafted {
        const char* what;
        std::vector<uint8_t> blob;
    };
    std::vector<crafted> cases;

    // A root node followed only by no-ops, the structure size claiming 4 KiB.
    {
        std::vector<uint8_t> b(40, 0);
        word(b, 1);
        word(b, 0);  // empty name
        word(b, 4);
        word(b, 4);
        header(b, uint32_t(b.size()), 40, 4096, 40, 0);
        cases.push_back({"structure block past the end", b});
    }
    // A property whose name offset lies inside the claimed strings block
    // but beyond the blob.
    {
        std::vector<uint8_t> b(40, 0);
        word(b, 1);
        word(b, 0);
        word(b, 3);
        word(b, 0);   // empty value
        word(b, 64);  // name offset
        word(b, 9);
        const uint32_t strings = uint32_t(b.size());
        b.push_back('r');
        b.push_back('e');
        b.push_back('g');
        header(b, uint32_t(b.size()), 40, 24, strings, 4096);
        cases.push_back({"strings block past the end", b});
    }
    // Structure size 6: a begin-node token and the name "a" with its NUL,
    // which pads to 8, past the block and the blob.
    {
        std::vector<uint8_t> b(40, 0);
        word(b, 1);
        b.push_back('a');
        b.push_back(0);
        header(b, uint32_t(b.size()), 40, 6, 40, 0);
        cases.push_back({"name padding past an unaligned end", b});
    }
    // A total size smaller than the header itself.
    {
        std::vector<uint8_t> b(40, 0);
        header(b, 8, 40, 0, 40, 0);
        cases.push_back({"total size below the header", b});
    }

    for (const crafted& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.blob.size()]);
        std::copy(c.blob.begin(), c.blob.end(), exact.get());
        dtb = exact.get();
        EXPECT_EQ(dt_reg("x", 0, 0), 0u);
        EXPECT_EQ(dt_prop("x", 0, "reg", nullptr), nullptr);
        dtb = nullptr;
    }
}

} // namespace
