# The network stack on the host: the real protocol code over a fake card
# (a frame queue with a scripted peer) and a fake clock that moves when the
# stack polls.
tavrel_host_area(host_net SOURCES
    kernel/net/checksum.cpp kernel/net/ethernet.cpp kernel/net/loopback.cpp kernel/net/ipv4.cpp
    kernel/net/udp.cpp kernel/net/dhcp.cpp kernel/net/dns.cpp kernel/net/tcp.cpp kernel/net/http.cpp
    kernel/net/net.cpp)
set(TAVREL_NET_STACK host_net host_format
    fake_net fake_net_packets fake_timer fake_print fake_uart)
tavrel_unit_test(net_link_test SOURCES tests/unit/net_link_test.cpp LIBS ${TAVREL_NET_STACK})
tavrel_unit_test(net_dhcp_test SOURCES tests/unit/net_dhcp_test.cpp LIBS ${TAVREL_NET_STACK})
tavrel_unit_test(net_dns_test SOURCES tests/unit/net_dns_test.cpp LIBS ${TAVREL_NET_STACK})
tavrel_unit_test(net_tcp_test SOURCES tests/unit/net_tcp_test.cpp LIBS ${TAVREL_NET_STACK})
tavrel_unit_test(net_http_test SOURCES tests/unit/net_http_test.cpp LIBS ${TAVREL_NET_STACK})
tavrel_unit_test(net_commands_test SOURCES tests/unit/net_commands_test.cpp
    kernel/shell/commands_net.cpp LIBS ${TAVREL_NET_STACK})
# The card's driver over a fake transport; its processor hints come from a
# stand-in header found before the real one.
tavrel_host_area(host_virtio_net SOURCES drivers/virtio_net.cpp
    INCLUDES ${TAVREL_ROOT}/tests/host/net_shadow)
tavrel_unit_test(net_driver_test SOURCES tests/unit/net_driver_test.cpp
    LIBS host_virtio_net host_format fake_net_virtio fake_timer fake_boot fake_print fake_uart)
