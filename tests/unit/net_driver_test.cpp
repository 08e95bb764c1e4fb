// The virtio network card's driver over a fake transport: set-up and its
// failures, the header in front of sent frames, the 1514-byte limit, the
// transmit deadline and a transmission the device still holds, and the
// receive path: empty and oversized completions, buffers that keep
// circulating, frames spread over several buffers; and the interface the
// card registers for the stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/host_rename.h"

#include "drivers/virtio_net.h"
#include "kernel/netif.h"
#include "tests/host/fake_net_virtio.h"
#include "tests/host/fake_timer.h"
#include "tests/host/fakes.h"
#include "tests/host/net_shadow/arch/aarch64/cpu.h"

namespace {
std::vector<std::vector<uint8_t>> g_frames;  // what reached the stack
}

namespace {

void take(netif*, const uint8_t* frame, size_t len) { g_frames.emplace_back(frame, frame + len); }

using bytes = std::vector<uint8_t>;
const uint8_t mac[6] = {0x52, 0x54, 0x00, 0xab, 0xcd, 0xef};

std::string printed()
{
    std::string s;
    for (auto& p : fake::prints)
        s += p;
    return s;
}

class net_driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_virtio::reset(mac);
        fake::reset();
        g_frames.clear();
        fake_timer::now = 500;
    }
    void start(uint32_t offered = 0x18020 | 1)
    {
        fake_virtio::offered = offered;
        virtio_net_init();
        ASSERT_TRUE(virtio_net_is_online());
        ASSERT_NE(netif_get(0), nullptr);
        netif_get(0)->receive = take;
    }
};

TEST_F(net_driver, registers_one_interface_that_sends_and_polls_through_the_card)
{
    start();
    start();  // a second set-up finds its interface already there
    ASSERT_EQ(netif_count(), 1u);
    netif* nif = netif_get(0);
    EXPECT_STREQ(nif->name, "eth0");
    EXPECT_EQ(bytes(nif->mac, nif->mac + 6), bytes(mac, mac + 6));
    EXPECT_TRUE(nif->link_up);

    bytes f(60, 7);
    ASSERT_EQ(nif->send(nif, f.data(), f.size()), 0);
    ASSERT_EQ(fake_virtio::transmitted.size(), 1u);
    EXPECT_EQ(bytes(fake_virtio::transmitted[0].begin() + 12, fake_virtio::transmitted[0].end()), f);
    ASSERT_TRUE(fake_virtio::receive(bytes(60, 9), 12));
    nif->poll(nif);
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0], bytes(60, 9));

    fake_virtio::present = false;
    virtio_net_init();
    EXPECT_FALSE(nif->link_up) << "a card that is gone has no link";
}

TEST_F(net_driver, set_up_reports_what_is_missing_and_stays_offline)
{
    fake_virtio::present = false;
    virtio_net_init();
    EXPECT_EQ(printed(), "virtio-net: device not found\n");
    EXPECT_FALSE(virtio_net_is_online());

    SetUp();
    fake_virtio::pages_left = 7;
    virtio_net_init();
    EXPECT_EQ(printed(), "virtio-net: RX page allocation failed\n");
    EXPECT_FALSE(virtio_net_is_online());

    SetUp();
    fake_virtio::pages_left = 8;
    virtio_net_init();
    EXPECT_EQ(printed(), "virtio-net: TX page allocation failed\n");
    EXPECT_FALSE(virtio_net_is_online());
    bytes f(60, 1);
    EXPECT_EQ(virtio_net_send(f.data(), f.size()), -1);
    EXPECT_TRUE(fake_virtio::transmitted.empty());
    virtio_net_poll();
    EXPECT_TRUE(g_frames.empty());
}

TEST_F(net_driver, set_up_posts_sixteen_buffers_reads_the_mac_and_installs_the_interrupt)
{
    start();
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(bytes(virtio_net_mac(), virtio_net_mac() + 6), bytes(mac, mac + 6));
    auto posted = fake_virtio::posted_rx();
    ASSERT_EQ(posted.size(), 16u);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(posted[i], i);
    EXPECT_EQ(fake_virtio::irq_installed, 49u);

    SetUp();
    fake_virtio::irq = 0;
    start();
    EXPECT_EQ(fake_virtio::irq_installed, 0u) << "no interrupt named: polling only";
}

TEST_F(net_driver, sent_frames_carry_the_header_the_features_call_for)
{
    bytes f(1514);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = uint8_t(i);
    struct case_t {
        uint32_t offered;
        bytes header;
    };
    const case_t cases[] = {
        {0x18020 | 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},  // MRG_RXBUF: num_buffers = 1
        {0x10020 | 1, bytes(10, 0)},
    };
    for (auto& c : cases) {
        SetUp();
        start(c.offered);
        ASSERT_EQ(virtio_net_send(f.data(), f.size()), 0) << "exactly 1514 bytes";
        ASSERT_EQ(fake_virtio::transmitted.size(), 1u);
        bytes want = c.header;
        want.insert(want.end(), f.begin(), f.end());
        EXPECT_EQ(fake_virtio::transmitted[0], want);
        EXPECT_EQ(virtio_net_send(f.data(), 1515), -1);
        EXPECT_EQ(fake_virtio::transmitted.size(), 1u) << "1515 bytes never reach the device";
    }
}

TEST_F(net_driver, a_send_the_device_does_not_finish_gives_up_and_holds_the_page)
{
    start();
    fake_virtio::tx_completes = false;
    bytes f(100, 7);
    uint64_t t0 = fake_timer::now;
    EXPECT_EQ(virtio_net_send(f.data(), f.size()), -1);
    EXPECT_EQ(fake_timer::now - t0, 50u) << "half a second of ticks";

    // While the device holds the page, nothing is written into it.
    EXPECT_EQ(virtio_net_send(f.data(), f.size()), -1);
    fake_virtio::complete_tx();
    ASSERT_EQ(fake_virtio::transmitted.size(), 1u);
    EXPECT_EQ(fake_virtio::transmitted[0].back(), 7) << "the held frame went out intact";

    fake_virtio::tx_completes = true;
    bytes g(80, 9);
    EXPECT_EQ(virtio_net_send(g.data(), g.size()), 0);
    ASSERT_EQ(fake_virtio::transmitted.size(), 2u);
    EXPECT_EQ(fake_virtio::transmitted[1].back(), 9);
}

TEST_F(net_driver, a_send_ends_even_when_the_clock_stands_still)
{
    start();
    fake_virtio::tx_completes = false;
    fake_cpu::ticks_per_relax = 0;
    bytes f(60, 1);
    EXPECT_EQ(virtio_net_send(f.data(), f.size()), -1);
    EXPECT_GT(fake_cpu::relax_calls, 1000000u) << "it spun, and then stopped";
}

TEST_F(net_driver, receives_frames_and_drops_empty_and_oversized_completions)
{
    start();
    bytes frame(1514, 0x5a);
    ASSERT_TRUE(fake_virtio::receive(frame, 12));
    ASSERT_TRUE(fake_virtio::receive({}, 12));                // only the header
    ASSERT_TRUE(fake_virtio::receive(bytes(60, 1), 12, 2049));  // claims more than the buffer
    ASSERT_TRUE(fake_virtio::receive(bytes(20, 2), 12, 5));     // shorter than the header
    virtio_net_poll();
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frames[0], frame);
    EXPECT_EQ(fake_virtio::posted_rx().size(), 16u) << "every buffer went back";
}

TEST_F(net_driver, the_same_sixteen_buffers_keep_circulating)
{
    start();
    for (unsigned i = 0; i < 64; ++i) {
        ASSERT_TRUE(fake_virtio::receive(bytes(60, uint8_t(i)), 12));
        virtio_net_poll();
    }
    ASSERT_EQ(g_frames.size(), 64u);
    for (unsigned i = 0; i < 64; ++i)
        EXPECT_EQ(g_frames[i][0], uint8_t(i));
    auto posted = fake_virtio::posted_rx();
    ASSERT_EQ(posted.size(), 16u);
    for (unsigned id : posted)
        EXPECT_LT(id, 16u);

    // Sixteen at once, more than one poll's worth across the ring's wrap.
    for (unsigned i = 0; i < 16; ++i)
        ASSERT_TRUE(fake_virtio::receive(bytes(60, 0xaa), 12));
    EXPECT_FALSE(fake_virtio::receive(bytes(60, 0xbb), 12)) << "all buffers in use";
    virtio_net_poll();
    EXPECT_EQ(g_frames.size(), 80u);
}

TEST_F(net_driver, a_frame_spread_over_buffers_is_dropped_whole)
{
    start();
    ASSERT_TRUE(fake_virtio::receive(bytes(100, 1), 12));
    ASSERT_TRUE(fake_virtio::receive(bytes(100, 2), 12, -1, 3));  // says three buffers
    ASSERT_TRUE(fake_virtio::receive(bytes(100, 3), 12));         // its second buffer
    ASSERT_TRUE(fake_virtio::receive(bytes(100, 4), 12));         // its third
    ASSERT_TRUE(fake_virtio::receive(bytes(100, 5), 12));
    virtio_net_poll();
    ASSERT_EQ(g_frames.size(), 2u);
    EXPECT_EQ(g_frames[0][0], 1);
    EXPECT_EQ(g_frames[1][0], 5);
    EXPECT_EQ(fake_virtio::posted_rx().size(), 16u);
}

} // namespace
