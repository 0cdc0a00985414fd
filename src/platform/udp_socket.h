// UdpSocket: datagrams to and from a printer's status port, by integer
// handle (-1 invalid). Failures leave their reason in LastPlatformError
// (last_error.h); a datagram sent clears it.
#pragma once
#include <cstdint>
#include <string>

namespace qvplatform {

// A new datagram socket, or -1.
intptr_t UdpCreate();
// Sends one datagram to text:port: the byte count, or -1 (refused by the
// loopback guard included).
int32_t UdpSendTo(intptr_t sock, const char* text, uint16_t port, const void* data, int32_t n);
// Switches permission to send to a broadcast address. 0 ok, -1 error.
int UdpSetBroadcast(intptr_t sock, bool on);
// Puts the socket into non-blocking mode. 0 ok, -1 error.
int UdpSetNonBlocking(intptr_t sock);
// Waits up to ms for a datagram: 1 readable, 0 time-out or error.
int UdpWaitReadable(intptr_t sock, uint32_t ms);
// Takes one datagram of at most n bytes: its size (>= 0) with the sender's
// dotted address in from[16] (may be null), or -1 when none is waiting.
int32_t UdpRecvFrom(intptr_t sock, void* buf, int32_t n, char* from);
// Wakes a thread waiting in UdpWaitReadable on sock with an empty datagram
// to the socket's own port on loopback, so a stop is seen at once rather
// than at the end of the wait. 0 sent; -1 when the socket has no port yet
// (nothing can arrive on it then) or the send failed.
int UdpWakeWaiter(intptr_t sock);
void UdpShutdown(intptr_t sock);
void UdpClose(intptr_t sock);

// Where probes go: QVLNK_BROADCAST_ADDRESS (default 255.255.255.255) and
// QVLNK_BROADCAST_PORT (default: the given status port).
const char* BroadcastAddressDefault();
std::string BroadcastAddress();
uint16_t BroadcastPort(uint16_t statusPort);

}  // namespace qvplatform
