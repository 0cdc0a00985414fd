// TQVLNK: the abstract transport. Every interface kind implements these 26
// operations in this slot order. Results: 1 success/true, 0 failure/false,
// unless an operation says otherwise. Transports never throw; only Close
// guards its tear-down and answers 0 when something in it threw.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/open_failure.h"

#include "platform/clock.h"
#include "platform/last_error.h"
#include "qvlnkapi.h"

class TDebug;

// Invalid-handle value of a closed transport.
constexpr intptr_t QV_INVALID_HANDLE = -1;

class TQVLNK {
public:
    TQVLNK(int32_t index, int32_t kind) : nIndex(index), nInterface(kind) {}
    // Slot 0: closes the port (each transport calls its own Close) and releases the object.
    virtual ~TQVLNK() = default;
    TQVLNK(const TQVLNK&) = delete;
    TQVLNK& operator=(const TQVLNK&) = delete;

    /* 1 */ virtual int32_t Open() = 0;
    /* 2 */ virtual int32_t Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) = 0;
    /* 3 */ virtual int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) = 0;
    /* 4 */ virtual int32_t Close() = 0;
    /* 5 */ virtual int32_t ResetDevice() = 0;
    /* 6 */ virtual int32_t GetPortInfo(void* pInfo) = 0;
    /* 7 */ virtual int32_t GetIsOpen() = 0;
    /* 8 */ virtual int32_t GetIsOnLine() = 0;
    /* 9 */ virtual intptr_t GetHandle() = 0;
    /* 10 */ virtual int32_t SetCommSetting(const COMM_SETTING* pSetting) = 0;
    /* 11 */ virtual void SetSynchro(int32_t bSynchro) = 0;
    /* 12 */ virtual int32_t GetSendPending() = 0;
    /* 13 */ virtual void ClearSend() = 0;
    /* 14 */ virtual void ResumeSend() = 0;
    /* 15 */ virtual void SuspendSend() = 0;
    /* 16 */ virtual int32_t GetSendBlockSize() = 0;
    /* 17 */ virtual int32_t SetSendBlockSize(int32_t n) = 0;
    /* 18 */ virtual int32_t GetRecvCount() = 0;
    /* 19 */ virtual void ClearRecv() = 0;
    /* 20 */ virtual void ResumeRecv() = 0;
    /* 21 */ virtual void SuspendRecv() = 0;
    /* 22 */ virtual int32_t GetRecvBlockSize() = 0;
    /* 23 */ virtual int32_t SetRecvBlockSize(int32_t n) = 0;
    /* 24 */ virtual int32_t SetNoFlow(int32_t bNoFlow) = 0;
    /* 25 */ virtual int32_t Terminate() { return 0; }

    // Beside the slots: waits up to ms for received bytes that Read can
    // deliver, waking as soon as they land. 1 when some may be there, 0
    // when the time ran out. The base pauses 1 ms: it serves transports
    // whose Read already waits in the device by the read time-outs.
    virtual int32_t WaitRecv(uint32_t ms) {
        if (ms > 0) qvplatform::SleepMs(1);
        return 0;
    }

    // Beside the slots: how the last Close ended the connection. clean:
    // everything written since the open reached the printer, as far as the
    // transport can tell (a kind that cannot tell says clean). Otherwise the
    // reason, the bytes handed to the device since the open and those known
    // to have arrived (-1: unknown).
    struct CloseOutcome {
        bool clean = true;
        int64_t written = 0;
        int64_t arrived = -1;
        std::string reason;
    };
    virtual CloseOutcome LastCloseOutcome() const { return {}; }

    // Beside the slots: true once the device or connection failed for good
    // under the send queue (nothing written will go out until it is opened
    // again). The base has no queue: false.
    virtual bool SendBroken() { return false; }

    // ---- Not slots: what the handle interface asks of a transport. Each
    // has a default for the kinds that have nothing of the sort. ----

    // What a handle's target gives beyond the settings record.
    struct TargetSettings {
        std::string szDevicePath;   // serial / parallel device path; empty: by the classic name
        uint16_t nTcpPort = 9100;   // network printer's print port
        uint32_t nOpenWaitMs = 0;   // network open's wait for the printer's answer; 0: the kind's own
        uint32_t nLingerIdleMs = 0; // network close's wait without progress; 0: the kind's own
        std::string szPortName;     // middleware port name, kept whatever later settings say
    };
    // Takes a target's settings, before the first Open; each kind keeps
    // what concerns it (the base nothing).
    virtual void ApplyTarget(const TargetSettings& target) { (void)target; }
    // True once the peer closed the connection; what it sent before stays
    // readable. Any thread. The base: false (no peer that closes).
    virtual bool PeerClosed() const { return false; }
    // How long Open waits for the printer's answer, ms; 0 where it does not.
    virtual uint32_t OpenWaitMs() const { return 0; }
    // Why the last Open failed beyond its reason; None where the kind knows
    // no more (the base).
    virtual QV_OPEN_FAILURE LastOpenFailure() const { return QV_OPEN_FAILURE::None; }
    // Why the kind's library did not load (each place tried, with the
    // loader's text); empty for kinds without one.
    virtual std::string LoadError() const { return {}; }
    // The names of this computer's ports behind the transport (the
    // middleware's); false when they cannot be asked (the base).
    virtual bool LocalPortNames(std::vector<std::string>* names) {
        (void)names;
        return false;
    }
    // What the middleware tells of local port `name` (type, physical port,
    // model); empty when it tells nothing (the base).
    virtual std::string LocalPortDetails(const std::string& name) {
        (void)name;
        return {};
    }
    // Property `name` of the open port ("PortType", "ModelName"); false
    // when there is no open port or the kind does not give it (the base).
    virtual bool PortProperty(const char* name, std::string* value) {
        (void)name;
        (void)value;
        return false;
    }
    // Open's result for a printer that another host or program holds.
    static constexpr int32_t kOpenInUse = 1000;

    // Not slots. The debug log of the manager that drives the transport
    // (null: none); failures are told there at level 20.
    virtual void SetDebug(TDebug* debug) { pDebug = debug; }
    TDebug* GetDebug() const { return pDebug; }
    // The last failure: its reason ("open /dev/ttyUSB0: Permission denied")
    // and the OS's record behind it. The serial moves on with each new one.
    uint32_t FailureSerial() const { return nFailureSerial.load(); }
    void GetLastFailure(std::string* reason, qvplatform::PlatformError* error) const;
    // A new attempt: the same reason again counts as new (and is told again).
    void ForgetFailure();
    // Tells a failure a worker thread noted; on the caller's thread.
    void LogPendingFailure();
    // On a worker thread, which never logs: keeps the reason the platform
    // call just left; the caller's thread tells it (LogPendingFailure).
    void NoteFailure();

    int32_t nIndex;
    int32_t nInterface;

protected:
    // On the caller's thread: keeps the reason the platform call just left
    // (LastPlatformError) and logs it, unless it repeats the last one.
    void Fail();
    // The same with a reason of the transport's own.
    void Fail(const std::string& reason);
    // "  Serial: " and the like: how the transport's log lines begin.
    const char* KindName() const;

    TDebug* pDebug = nullptr;

private:
    // True when the reason is new (kept, serial moved on).
    bool Keep(const std::string& reason, const qvplatform::PlatformError& error, bool pending);
    void Tell(const std::string& reason);

    mutable std::mutex m_failureLock;
    std::string m_failure;
    qvplatform::PlatformError m_failureError;
    bool m_failurePending = false;
    std::atomic<uint32_t> nFailureSerial{0};
};

// Block-size bounds shared by every transport.
constexpr int32_t QV_MAX_SEND_BLOCK = 65536;
constexpr int32_t QV_MAX_RECV_BLOCK = 65540;
constexpr int32_t QV_SEND_QUEUE_LIMIT = 4194304;
constexpr int32_t QV_DEFAULT_SEND_BLOCK = 1024;
