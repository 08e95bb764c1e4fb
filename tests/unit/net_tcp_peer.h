// A scripted HTTP server for the TCP client's unit tests, living on the
// fake card: answers the SYN, takes the request, sends the response in
// segments that respect the client's window, resends the first
// unacknowledged segment on three duplicate ACKs (and on each partial ACK
// after that, as NewReno does), goes back to it after a quiet spell, and
// can lose, duplicate or reset on request. Time is the fake clock.
#pragma once

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/host/fake_net.h"
#include "tests/host/fake_net_packets.h"
#include "tests/host/fake_timer.h"

struct tcp_peer {
    // What the server does.
    uint32_t ip = pkt::gateway_ip;
    uint16_t port = 80;
    std::string response;
    size_t mss = 1460;
    enum class on_syn { answer, ignore, refuse } syn = on_syn::answer;
    unsigned ignore_syns = 0;        // the first N SYNs go unanswered
    unsigned lose_requests = 0;      // the first N copies of the request are lost
    bool answer = true;              // false: take the request, never answer it
    std::set<unsigned> lose;         // numbers (from 0) of data transmissions lost on the way
    bool duplicate = false;          // every data segment arrives twice
    bool fin_with_data = true;       // the FIN rides on the last data segment
    bool send_fin = true;
    bool fin_needs_window = false;   // like Linux: no FIN into a closed window
    bool respect_window = true;
    long rst_after = -1;             // reset once this many data bytes went out
    uint64_t rto = 30;               // ticks without progress before going back
    uint32_t iss = 70000;

    // What the server saw.
    std::vector<pkt::decoded> from_client;
    std::vector<uint64_t> syn_ticks;
    std::string request;
    unsigned request_copies = 0;
    unsigned retransmissions = 0;
    unsigned dup_acks = 0;
    unsigned data_sent = 0;
    bool got_fin = false, got_rst = false;
    uint16_t client_window = 0;
    std::vector<uint16_t> windows;   // every window the client advertised with an ACK
    uint32_t max_seq_end = 0;        // highest sequence end sent beyond the window start

    // Connection state.
    bool connected = false;
    uint16_t client_port = 0;
    uint32_t rcv_nxt = 0, snd_una = 0, snd_nxt = 0;
    unsigned same_ack = 0;
    bool recovering = false;         // one fast retransmission per loss
    uint32_t recover = 0;            // snd_nxt when recovery began
    uint64_t last_progress = 0;
    bool window_violated = false;

    void attach()
    {
        fake_net::on_send = [this](const pkt::bytes& f) { on_frame(f); };
        fake_net::on_poll = [this]() { on_tick(); };
    }

    bool request_complete() const { return request.find("\r\n\r\n") != std::string::npos; }
    uint32_t data_start() const { return iss + 1; }
    uint32_t data_end() const { return data_start() + uint32_t(response.size()); }

    void send(uint32_t seq, uint8_t flags, const pkt::bytes& data)
    {
        pkt::bytes seg = pkt::tcp(ip, pkt::guest_ip, port, client_port, seq, rcv_nxt, flags, 65535, data);
        fake_net::deliver(pkt::ipv4(fake_net::mac, ip, pkt::guest_ip, 6, seg));
    }

    void on_frame(const pkt::bytes& f)
    {
        auto d = pkt::decode(f);
        if (d.type != 0x0800 || d.proto != 6 || d.dst != ip || d.dport != port)
            return;
        from_client.push_back(d);
        if (d.flags & 0x02) {  // SYN
            syn_ticks.push_back(fake_timer::now);
            if (ignore_syns > 0) {
                --ignore_syns;
                return;
            }
            if (syn == on_syn::ignore)
                return;
            client_port = d.sport;
            rcv_nxt = d.seq + 1;
            if (syn == on_syn::refuse) {
                send(0, 0x14, {});  // RST | ACK
                return;
            }
            snd_una = snd_nxt = data_start();
            connected = true;
            last_progress = fake_timer::now;
            send(iss, 0x12, {});  // SYN | ACK
            return;
        }
        if (!connected || d.sport != client_port)
            return;
        if (d.flags & 0x04) {
            got_rst = true;
            connected = false;
            return;
        }
        client_window = d.win;
        if (d.flags & 0x10) {
            windows.push_back(d.win);
            if (int32_t(d.ack - snd_una) > 0) {
                snd_una = d.ack;
                if (int32_t(snd_nxt - snd_una) < 0)
                    snd_nxt = snd_una;
                same_ack = 0;
                last_progress = fake_timer::now;
                if (recovering && int32_t(recover - snd_una) > 0)
                    resend_first();  // partial ACK: the next hole
                else
                    recovering = false;
            } else if (d.ack == snd_una && d.payload.empty() && !(d.flags & 0x01) && snd_nxt != snd_una) {
                dup_acks += 1;
                if (++same_ack == 3 && !recovering) {
                    recovering = true;
                    recover = snd_nxt;
                    resend_first();
                }
            }
        }
        if (!d.payload.empty()) {
            if (d.seq == rcv_nxt) {
                request_copies += 1;
                if (lose_requests > 0) {
                    --lose_requests;
                    return;
                }
                request.append(d.payload.begin(), d.payload.end());
                rcv_nxt += uint32_t(d.payload.size());
            }
            send(snd_nxt, 0x10, {});  // ACK
        }
        if (d.flags & 0x01) {
            got_fin = true;
            rcv_nxt = d.seq + uint32_t(d.payload.size()) + 1;
            send(snd_nxt, 0x10, {});
        }
        pump();
    }

    void go_back()
    {
        snd_nxt = snd_una;
        recovering = false;
        retransmissions += 1;
        last_progress = fake_timer::now;
    }

    // One segment of the stream at sequence `seq`: up to len data bytes and
    // the FIN where it belongs; honours `lose` and `duplicate`.
    void transmit(uint32_t seq, size_t len, bool fin)
    {
        uint32_t off = seq - data_start();
        pkt::bytes data(response.begin() + long(off), response.begin() + long(off + len));
        uint8_t flags = uint8_t(0x10 | (len > 0 ? 0x08 : 0) | (fin ? 0x01 : 0));
        unsigned n = data_sent++;
        if (lose.count(n))
            return;
        send(seq, flags, data);
        if (duplicate)
            send(seq, flags, data);
    }

    void resend_first()
    {
        uint32_t off = snd_una - data_start();
        if (off > response.size())
            return;
        size_t len = std::min(mss, response.size() - off);
        bool fin = send_fin && off + len == response.size() && (len > 0 ? fin_with_data : true) &&
                   snd_nxt == data_end() + 1;
        retransmissions += 1;
        transmit(snd_una, len, fin);
    }

    void on_tick()
    {
        if (connected && snd_nxt != snd_una && fake_timer::now - last_progress >= rto) {
            go_back();
            pump();
        }
    }

    void pump()
    {
        if (!connected || !answer || !request_complete())
            return;
        for (;;) {
            uint32_t off = snd_nxt - data_start();
            if (off > response.size())
                return;  // the FIN is out
            size_t remaining = response.size() - off;
            int64_t room = int64_t(snd_una) + client_window - int64_t(snd_nxt);
            if (!respect_window)
                room = int64_t(mss);
            size_t len = std::min<size_t>({mss, remaining, size_t(std::max<int64_t>(room, 0))});
            bool last = off + len == response.size();
            bool fin = send_fin && last && (len > 0 ? fin_with_data : true);
            if (fin && len == 0 && fin_needs_window && room <= 0)
                fin = false;
            if (len == 0 && !fin)
                return;
            if (rst_after >= 0 && long(off + len) > rst_after) {
                send(snd_nxt, 0x04, {});
                connected = false;
                return;
            }
            if (len > 0 && int64_t(snd_nxt + len) - int64_t(snd_una) > client_window)
                window_violated = true;
            transmit(snd_nxt, len, fin);
            snd_nxt += uint32_t(len) + (fin ? 1 : 0);
        }
    }
};
