// The resolver against a scripted DNS server on the fake card: names that
// need no query, the query it sends, answers it must take and answers it
// must not (wrong id, wrong question, wrong sender), and replies that are
// cut short or loop through compression pointers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/host/host_rename.h"

#include "kernel/net/dns.h"
#include "kernel/net/net.h"
#include "kernel/net/repo_host.h"
#include "kernel/net/stack.h"
#include "tests/unit/net_fixture.h"

namespace {

using pkt::bytes;

bytes name(const std::string& dotted)
{
    bytes out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(uint8_t(dot - start));
        out.insert(out.end(), dotted.begin() + long(start), dotted.begin() + long(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

bytes record(const bytes& owner, uint16_t type, const bytes& data, uint16_t rclass = 1)
{
    bytes r = owner;
    pkt::append(r, be16(type));
    pkt::append(r, be16(rclass));
    pkt::append(r, {0, 0, 0, 60});
    pkt::append(r, be16(uint16_t(data.size())));
    pkt::append(r, data);
    return r;
}

const bytes to_question = {0xC0, 12};  // compression pointer to the question's name

// A reply to `query` (the DNS payload the stack sent): header with the
// query's id (plus id_delta), its question, then the given answers.
bytes reply(const bytes& query, const std::vector<bytes>& answers, uint16_t flags = 0x8180, int id_delta = 0)
{
    bytes r(query.begin(), query.end());
    pkt::put16(r, 0, uint16_t(pkt::get16(query, 0) + id_delta));
    pkt::put16(r, 2, flags);
    pkt::put16(r, 6, uint16_t(answers.size()));
    for (auto& a : answers)
        pkt::append(r, a);
    return r;
}

class net_dns : public net_fixture {
protected:
    void SetUp() override
    {
        net_fixture::SetUp();
        configure();
    }
    // The server answers every query with make(query); an empty answer
    // means silence.
    void serve(std::function<bytes(const bytes&)> make, uint32_t from = pkt::dns_ip, uint16_t port = 53)
    {
        fake_net::on_send = [this, make, from, port](const bytes& f) {
            auto d = pkt::decode(f);
            if (d.proto != 17 || d.dport != 53)
                return;
            queries.push_back(d);
            bytes r = make(d.payload);
            if (!r.empty())
                deliver(pkt::ipv4(fake_net::mac, from, pkt::guest_ip, 17,
                                  pkt::udp(from, pkt::guest_ip, port, d.sport, r)));
        };
    }
    std::vector<pkt::decoded> queries;
};

const bytes addr = {10, 0, 2, 2};

TEST_F(net_dns, addresses_and_localhost_need_no_query)
{
    uint32_t ip = 0;
    EXPECT_EQ(net_dns_resolve("10.0.2.2", &ip), 0);
    EXPECT_EQ(ip, pkt::ip(10, 0, 2, 2));
    EXPECT_EQ(net_dns_resolve("localhost", &ip), 0);
    EXPECT_EQ(ip, pkt::ip(127, 0, 0, 1));
    EXPECT_TRUE(fake_net::sent.empty());

    EXPECT_EQ(net_dns_resolve(nullptr, &ip), -1);
    EXPECT_EQ(net_dns_resolve("", &ip), -1);
    EXPECT_EQ(net_dns_resolve("example.test", nullptr), -1);
    EXPECT_TRUE(fake_net::sent.empty());

    serve([](const bytes&) { return bytes(); });
    for (const char* looks_numeric : {"10.0.2.256", "1.2.3"}) {
        EXPECT_EQ(net_dns_resolve(looks_numeric, &ip), -1);
        EXPECT_EQ(queries.back().payload.size(), 12 + name(looks_numeric).size() + 4) << looks_numeric;
    }
}

TEST_F(net_dns, query_asks_the_configured_server_for_an_a_record)
{
    serve([](const bytes&) { return bytes(); });
    uint64_t start = fake_timer::now;
    uint32_t ip = 0;
    EXPECT_EQ(net_dns_resolve("Repo.Example.test.", &ip), -1);
    EXPECT_EQ(fake_timer::now - start, 100u) << "silence: one second";
    ASSERT_EQ(queries.size(), 1u);
    auto& q = queries[0];
    EXPECT_EQ(q.dst, pkt::dns_ip);
    EXPECT_EQ(q.sport, 53000);
    bytes want = be16(uint16_t(start & 0xffff));
    pkt::append(want, {0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0});
    pkt::append(want, name("repo.example.test"));
    pkt::append(want, {0, 1, 0, 1});
    EXPECT_EQ(q.payload, want) << "labels in lower case, the trailing dot ends the name";

    net_state.dns = 0;
    net_dns_resolve("a.test", &ip);
    EXPECT_EQ(queries.back().dst, pkt::gateway_ip) << "no DNS server: the gateway";
    net_state.gateway = 0;
    net_dns_resolve("a.test", &ip);
    EXPECT_EQ(queries.back().dst, pkt::dns_ip) << "neither: QEMU's resolver";
}

TEST_F(net_dns, names_that_cannot_be_encoded_are_refused_without_a_query)
{
    std::string long_label(64, 'a');
    std::string long_name;
    for (int i = 0; i < 5; ++i)
        long_name += std::string(60, 'b') + ".";
    for (std::string n : {"ok." + long_label + ".test", std::string("a..b"), std::string(".a"),
                          std::string("a.b.."), long_name + "x"}) {
        uint32_t ip = 0;
        EXPECT_EQ(net_dns_resolve(n.c_str(), &ip), -1) << n;
    }
    EXPECT_TRUE(fake_net::sent.empty());
    std::string label63(63, 'c');
    uint32_t ip;
    net_dns_resolve(label63.c_str(), &ip);
    EXPECT_EQ(fake_net::sent.size(), 1u) << "63 characters is a valid label";
}

TEST_F(net_dns, takes_the_address_for_the_question_following_cnames)
{
    struct case_t {
        const char* what;
        std::function<std::vector<bytes>(void)> answers;
        int result;
        uint32_t ip;
    };
    const case_t cases[] = {
        {"one A record", [] { return std::vector<bytes>{record(to_question, 1, addr)}; }, 0, pkt::ip(10, 0, 2, 2)},
        {"owner spelt out in capitals",
         [] { return std::vector<bytes>{record(name("WWW.Example.TEST"), 1, {1, 2, 3, 4})}; }, 0,
         pkt::ip(1, 2, 3, 4)},
        {"CNAME then A",
         [] {
             return std::vector<bytes>{record(to_question, 5, name("cdn.test")),
                                       record(name("cdn.test"), 1, {9, 8, 7, 6})};
         },
         0, pkt::ip(9, 8, 7, 6)},
        {"A for another name only", [] { return std::vector<bytes>{record(name("evil.test"), 1, addr)}; }, -1, 0},
        {"A of the wrong class", [] { return std::vector<bytes>{record(to_question, 1, addr, 3)}; }, -1, 0},
        {"A with five data bytes", [] { return std::vector<bytes>{record(to_question, 1, {1, 2, 3, 4, 5})}; }, -1, 0},
        {"address 0.0.0.0", [] { return std::vector<bytes>{record(to_question, 1, {0, 0, 0, 0})}; }, -1, 0},
        {"AAAA only", [] { return std::vector<bytes>{record(to_question, 28, bytes(16, 1))}; }, -1, 0},
        {"no answers", [] { return std::vector<bytes>{}; }, -1, 0},
    };
    for (auto& c : cases) {
        serve([&](const bytes& q) { return reply(q, c.answers()); });
        uint32_t ip = 0;
        uint64_t start = fake_timer::now;
        EXPECT_EQ(net_dns_resolve("www.example.test", &ip), c.result) << c.what;
        EXPECT_EQ(ip, c.ip) << c.what;
        EXPECT_LT(fake_timer::now - start, 5u) << c.what << ": a matching reply ends the wait";
    }
}

TEST_F(net_dns, ignores_replies_that_do_not_answer_our_question)
{
    struct case_t {
        const char* what;
        std::function<bytes(const bytes&)> make;
        uint32_t from;
        uint16_t port;
    };
    auto good = [](const bytes& q) { return reply(q, {record(to_question, 1, addr)}); };
    const case_t cases[] = {
        {"another identifier", [](const bytes& q) { return reply(q, {record(to_question, 1, addr)}, 0x8180, 1); },
         pkt::dns_ip, 53},
        {"a query, not a response", [](const bytes& q) { return reply(q, {record(to_question, 1, addr)}, 0x0100); },
         pkt::dns_ip, 53},
        {"another question",
         [](const bytes& q) {
             bytes r = reply(q, {record(to_question, 1, addr)});
             r[13] ^= 0x01;  // first letter of the question changes
             return r;
         },
         pkt::dns_ip, 53},
        {"from another host", good, pkt::ip(10, 0, 2, 99), 53},
        {"from another port", good, pkt::dns_ip, 5353},
    };
    for (auto& c : cases) {
        serve(c.make, c.from, c.port);
        uint32_t ip = 0;
        uint64_t start = fake_timer::now;
        EXPECT_EQ(net_dns_resolve("www.example.test", &ip), -1) << c.what;
        EXPECT_EQ(fake_timer::now - start, 100u) << c.what << ": waits out its second";
    }
}

TEST_F(net_dns, survives_replies_cut_short_or_looping)
{
    struct case_t {
        const char* what;
        std::function<bytes(const bytes&)> make;
    };
    const case_t cases[] = {
        {"header only", [](const bytes& q) { return bytes(q.begin(), q.begin() + 12); }},
        {"cut inside the question", [](const bytes& q) { return bytes(q.begin(), q.begin() + 16); }},
        {"cut before the record data",
         [](const bytes& q) {
             bytes r = reply(q, {record(to_question, 1, addr)});
             r.resize(r.size() - 2);
             return r;
         }},
        {"data length beyond the end",
         [](const bytes& q) {
             bytes a = record(to_question, 1, addr);
             pkt::put16(a, a.size() - 6, 400);
             return reply(q, {a});
         }},
        {"more answers counted than sent",
         [](const bytes& q) {
             bytes r = reply(q, {record(to_question, 5, name("x.test"))});
             pkt::put16(r, 6, 40);
             return r;
         }},
        {"owner pointer to itself",
         [](const bytes& q) {
             bytes r = reply(q, {});
             size_t at = r.size();
             pkt::append(r, {0xC0, uint8_t(at)});
             pkt::append(r, record({}, 1, addr));
             pkt::put16(r, 6, 1);
             return r;
         }},
        {"two pointers to each other",
         [](const bytes& q) {
             bytes r = reply(q, {});
             size_t at = r.size();
             pkt::append(r, {0xC0, uint8_t(at + 2), 0xC0, uint8_t(at)});
             pkt::append(r, record({}, 1, addr));
             pkt::put16(r, 6, 1);
             return r;
         }},
        {"pointer forward",
         [](const bytes& q) {
             bytes r = reply(q, {});
             size_t at = r.size();
             pkt::append(r, {0xC0, uint8_t(at + 2)});
             pkt::append(r, name("www.example.test"));
             pkt::append(r, record({}, 1, addr));
             pkt::put16(r, 6, 1);
             return r;
         }},
        {"label of a reserved type",
         [](const bytes& q) { return reply(q, {record({0x41, 'a', 0}, 1, addr)}); }},
        {"CNAME that loops to the question",
         [](const bytes& q) {
             std::vector<bytes> answers;
             for (int i = 0; i < 20; ++i)
                 answers.push_back(record(to_question, 5, to_question));
             return reply(q, answers);
         }},
    };
    for (auto& c : cases) {
        serve(c.make);
        uint32_t ip = 0;
        EXPECT_EQ(net_dns_resolve("www.example.test", &ip), -1) << c.what;
        EXPECT_EQ(ip, 0u) << c.what;
    }
}

TEST_F(net_dns, the_repository_host_falls_back_to_qemus_host)
{
    uint32_t ip = 0;
    serve([](const bytes& q) { return reply(q, {}, 0x8183); });  // NXDOMAIN
    EXPECT_EQ(net_dns_resolve(tsapp_repo_host, &ip), 0);
    EXPECT_EQ(ip, pkt::ip(10, 0, 2, 2));
    EXPECT_EQ(net_dns_resolve("unknown.test", &ip), -1);

    serve([](const bytes&) { return bytes(); });
    ip = 0;
    EXPECT_EQ(net_dns_resolve(tsapp_repo_host, &ip), 0);
    EXPECT_EQ(ip, pkt::ip(10, 0, 2, 2));

    serve([](const bytes& q) { return reply(q, {record(to_question, 1, {10, 0, 2, 77})}); });
    EXPECT_EQ(net_dns_resolve(tsapp_repo_host, &ip), 0);
    EXPECT_EQ(ip, pkt::ip(10, 0, 2, 77)) << "DNS wins when it answers";
}

TEST(dns_names, read_follows_pointers_backwards_and_folds_case)
{
    bytes msg(12, 0);
    pkt::append(msg, name("Example.TEST"));  // at 12
    size_t www = msg.size();
    pkt::append(msg, {3, 'W', 'w', 'W', 0xC0, 12});
    uint8_t out[255];
    size_t len = 0, next = 0;
    ASSERT_TRUE(dns_read_name(msg.data(), msg.size(), www, out, &len, &next));
    EXPECT_EQ(bytes(out, out + len), name("www.example.test"));
    EXPECT_EQ(next, www + 6) << "the name ends after its pointer";

    ASSERT_TRUE(dns_read_name(msg.data(), msg.size(), 12, out, &len, &next));
    EXPECT_EQ(next, www);

    bytes huge(12, 0);
    for (int i = 0; i < 5; ++i) {
        huge.push_back(60);
        huge.insert(huge.end(), 60, 'x');
    }
    huge.push_back(0);
    EXPECT_FALSE(dns_read_name(huge.data(), huge.size(), 12, out, &len, &next)) << "over 255 bytes";
    bytes dangling = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b'};
    EXPECT_FALSE(dns_read_name(dangling.data(), dangling.size(), 12, out, &len, &next));
    bytes half_pointer = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0};
    EXPECT_FALSE(dns_read_name(half_pointer.data(), half_pointer.size(), 12, out, &len, &next));
}

} // namespace
