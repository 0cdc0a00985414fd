// TUdpChannel: the printer interface's status protocol on UDP port 3289 -
// requests sent on the caller's thread, each waiting up to 3000 ms for its
// reply, which the status receiver (TUdpRecvThread) parses and delivers into
// a one-reply mailbox. Discovery broadcasts a probe and lists the printers
// that answer while its window is open.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "support/printf_format.h"

class TDebug;
class TUdpRecvThread;

class TUdpChannel {
public:
    static constexpr uint16_t kStatusPort = 3289;
    static constexpr uint32_t kReplyWaitMs = 3000;
    static constexpr int32_t kReplyIds = 8;
    static constexpr int32_t kDataSize = 512;
    // How long a request answered once waits for the further replies it
    // expects (the ready query's second answer).
    static constexpr uint32_t kLateReplyMs = 200;

    // Reply ids of the requests (the events they wait on).
    static constexpr int32_t kIdInfo0 = 1;
    static constexpr int32_t kIdInfo1 = 2;
    static constexpr int32_t kIdReset = 3;
    static constexpr int32_t kIdFlow = 4;
    static constexpr int32_t kIdOnline = 5;
    static constexpr int32_t kIdIdentity = 6;
    static constexpr int32_t kIdProbe = 7;
    static constexpr int32_t kIdInUse = 8;

    TUdpChannel();
    // Closes the socket. The owner stops the receiver first.
    ~TUdpChannel();
    TUdpChannel(const TUdpChannel&) = delete;
    TUdpChannel& operator=(const TUdpChannel&) = delete;

    void SetAddress(const char* text);
    const char* Address() const { return szIPAddress; }
    // Starts the status receiver unless one runs.
    void StartReceiver();
    // Stops and releases the status receiver, if any.
    void StopReceiver();
    bool ReceiverRunning() const { return pRecvThread != nullptr; }

    // To the printer's status port: the byte count, 0 on error.
    int32_t SendTo(const void* pData, int32_t n);
    // To the broadcast address (QVLNK_BROADCAST_ADDRESS): the byte count, 0
    // on error (SO_BROADCAST then stays on).
    int32_t Broadcast(const void* pData, int32_t n);

    // Receiver side: stores one reply and signals the event of `id`.
    void Deliver(int32_t id, int32_t result, int32_t length, const uint8_t* data);
    // Requester side: the reply of `id`; result, length -1 and pData[0] 0
    // when the mailbox holds another id. pData holds kDataSize bytes.
    void Fetch(int32_t id, int32_t* pResult, int32_t* pLength, uint8_t* pData);
    // Receiver side, during discovery: one listing line for a probe reply.
    void ListProbeReply(const char* from, const uint8_t* payload);

    // The requests. Each resets its event, sends, waits up to 3000 ms.
    // Discovery: always 1 (its window always runs out).
    int32_t Discover();
    // 1 ready, 0 answered not ready, -1 no answer. Judges the reply to the
    // second ready query when it comes within kLateReplyMs of the first.
    // waitMs: the wait for the first reply (the open's may be another).
    int32_t CheckOnline(uint32_t waitMs = kReplyWaitMs);
    // 1 in use, 0 free, -1 no answer or an unexpected answer.
    int32_t CheckInUse(uint32_t waitMs = kReplyWaitMs);
    // 1 reset accepted, 0 otherwise (no answer included).
    int32_t ResetInterface();
    // 1 when the printer confirms flow control switched to b (1 on, 0 off).
    int32_t SetFlow(int32_t b);
    // -1 no answer or a failing result, 0 result 0x0000, 1 result 0xE000.
    int32_t QueryIdentity(uint8_t* pData, int32_t* pLength);
    // 1 answered with result 0, else 0.
    int32_t QueryInfo0(uint8_t* pData, int32_t* pLength);
    int32_t QueryInfo1(uint8_t* pData, int32_t* pLength);

    // "%02X:..:%02X" of six bytes and "%X.%02X" of two.
    static std::string MacText(const uint8_t* p);
    static std::string VersionText(uint8_t hi, uint8_t lo);

    // Where errors are logged (may stay null).
    void SetDebug(TDebug* debug) { pDebug = debug; }

    intptr_t sock = -1;
    char szIPAddress[16] = {};
    int32_t nReplyId = -1;
    int32_t nReplyResult = 0;
    int32_t nReplyLength = 0;
    uint8_t byReplyData[kDataSize] = {};
    TUdpRecvThread* pRecvThread = nullptr;

    // Class-wide: the discovery window and its listing stream.
    static std::atomic<int32_t> bDiscovering;
    static std::atomic<FILE*> fpListStream;

private:
    struct Reply {
        int32_t result = -1;
        int32_t length = -1;
        uint8_t data[kDataSize] = {};
    };
    // The request pattern: reset the event, send the datagrams, wait up to
    // waitMs, fetch. False when the wait ran out. Starts the receiver for the
    // wait when none runs (a closed transport), so the reply can be read.
    bool Request(int32_t id, const uint8_t* const* datagrams, const int32_t* sizes, int32_t count, Reply* reply,
                 int32_t replies = 1, uint32_t waitMs = kReplyWaitMs);
    void ResetEvent(int32_t id);
    bool WaitEvent(int32_t id, uint32_t ms);
    // Waits up to ms until `count` replies of id have been delivered.
    void WaitReplies(int32_t id, int32_t count, uint32_t ms);
    void Log(int32_t level, const char* fmt, ...) QV_PRINTF_FORMAT(3, 4);

    TDebug* pDebug = nullptr;
    // The eight manual-reset reply events and the mailbox share one lock:
    // the receiver may deliver a late reply while the requester fetches.
    // One set per channel: the port table makes one Ethernet transport, so
    // the classic exports see the class-wide events; each handle's
    // transport has its own, so no reply reaches another handle's request.
    std::mutex m_replyLock;
    std::condition_variable m_replyCv;
    bool m_replySignalled[kReplyIds + 1] = {};
    // Replies delivered per id since its event was last reset.
    int32_t m_replyCount[kReplyIds + 1] = {};
};
