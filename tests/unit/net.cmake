# The network stack on the host: the real protocol code over a fake card
# (a frame queue with a scripted peer) and a fake clock that moves when the
# stack polls.
set(TAVREL_NET_STACK
    kernel/net/checksum.cpp kernel/net/ethernet.cpp kernel/net/loopback.cpp kernel/net/ipv4.cpp
    kernel/net/udp.cpp kernel/net/dhcp.cpp kernel/net/dns.cpp kernel/net/tcp.cpp kernel/net/http.cpp
    kernel/net/net.cpp kernel/netif.cpp kernel/format.cpp
    tests/host/fake_net.cpp tests/host/fake_net_packets.cpp tests/host/fake_timer.cpp
    tests/host/fake_print.cpp tests/host/fake_uart.cpp)
# The yield hint comes from the stand-in processor header (tests/host/net_shadow).
foreach(t link dhcp dns tcp http)
    tavrel_unit_test(net_${t}_test SOURCES tests/unit/net_${t}_test.cpp ${TAVREL_NET_STACK})
    target_include_directories(net_${t}_test BEFORE PRIVATE ${TAVREL_ROOT}/tests/host/net_shadow)
endforeach()
tavrel_unit_test(net_commands_test SOURCES tests/unit/net_commands_test.cpp kernel/shell/commands_net.cpp
    ${TAVREL_NET_STACK})
target_include_directories(net_commands_test BEFORE PRIVATE ${TAVREL_ROOT}/tests/host/net_shadow)
# The card's driver over a fake transport; its processor hints come from a
# stand-in header found before the real one.
tavrel_unit_test(net_driver_test SOURCES tests/unit/net_driver_test.cpp drivers/virtio_net.cpp
    kernel/netif.cpp tests/host/fake_net_virtio.cpp tests/host/fake_timer.cpp tests/host/fake_boot.cpp
    kernel/format.cpp tests/host/fake_print.cpp tests/host/fake_uart.cpp)
target_include_directories(net_driver_test BEFORE PRIVATE ${TAVREL_ROOT}/tests/host/net_shadow)
