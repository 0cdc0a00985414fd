// TcpSocket: a TCP byte stream to a printer, by integer handle (-1 invalid),
// the calls the Ethernet transport makes. Failures leave their reason in
// LastPlatformError (last_error.h); TcpCreate and a completed TcpConnect
// clear it.
#pragma once
#include <cstdint>

namespace qvplatform {

constexpr intptr_t kInvalidSocket = -1;
// Result of TcpConnect when the connection is still being made.
constexpr int kConnectInProgress = 1;

// A new stream socket, or kInvalidSocket.
intptr_t TcpCreate();
// Connects (blocking) to text:port. 0 connected, kConnectInProgress, -1
// failure (refused by the loopback guard included).
int TcpConnect(intptr_t sock, const char* text, uint16_t port);
// What TcpSend and TcpSendNow answer when the connection failed (reset,
// broken pipe, ...): sending again cannot help. The reason is in
// LastPlatformError.
constexpr int32_t kSendFailed = -2;
// Sends up to n bytes; the count sent (0 when interrupted before any went),
// or kSendFailed. Never raises SIGPIPE.
int32_t TcpSend(intptr_t sock, const void* data, int32_t n);
// Sends up to n bytes as far as the socket takes them without waiting: the
// count sent (1..n), -1 when nothing can go now (no room, or a system that
// cannot send without waiting; LastPlatformError left alone), or
// kSendFailed when the connection failed.
int32_t TcpSendNow(intptr_t sock, const void* data, int32_t n);
// Waits up to ms for the socket to become readable: 1 readable (data, end
// of stream or error), 0 time-out.
int TcpWaitReadable(intptr_t sock, uint32_t ms);
// Reads up to n bytes without waiting: the count, 0 at end of stream, -1
// nothing there yet, -2 connection error (reset, ...).
int32_t TcpRecv(intptr_t sock, void* buf, int32_t n);
// Ends both directions; a thread blocked in send or waiting wakes up.
void TcpShutdown(intptr_t sock);
// Ends the sending direction only: the peer gets what is queued and then
// the end of the stream; reading goes on.
void TcpShutdownSend(intptr_t sock);
// Bytes handed to the socket that the peer has not acknowledged yet (the
// end of the stream, once sent, counts as one until acknowledged); -1 when
// the system cannot tell.
int64_t TcpUnacknowledged(intptr_t sock);
// Closes the handle (harmless for kInvalidSocket).
void TcpClose(intptr_t sock);

}  // namespace qvplatform
