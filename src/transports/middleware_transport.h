// TMiddlewareTransport: what the port-handler and relay-service transports
// share. Neither does device I/O of its own: a middleware library opens a
// port (hPort), sends each block with one blocking call on the caller's
// thread and delivers input through a callback on its own thread into the
// kind's receive queue. That queue keeps its bytes across Close (what the
// middleware delivered stays readable), and the block sizes are kept as
// given: the middleware moves whole blocks of its own.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/recv_channel.h"
#include "transports/direct_transport.h"
#include "transports/middleware_api.h"

class TMiddlewareTransport : public TDirectTransport {
public:
    int32_t GetIsOpen() override { return bOpen; }
    intptr_t GetHandle() override { return static_cast<intptr_t>(hPort); }
    int32_t GetSendBlockSize() override { return nSendBlockSize; }
    int32_t SetSendBlockSize(int32_t n) override {
        nSendBlockSize = n;
        return 1;
    }
    int32_t GetRecvCount() override { return ReceiveQueue().Count(); }
    int32_t GetRecvBlockSize() override { return nRecvBlockSize; }
    int32_t SetRecvBlockSize(int32_t n) override {
        nRecvBlockSize = n;
        return 1;
    }

    // For the handle interface: why the last Open failed, and why the
    // middleware's library did not load (each place tried, with the
    // loader's text).
    qvmw::OpenFailure LastOpenFailure() const override { return m_openFailure; }
    std::string LoadError() const override { return m_loadError; }
    // The target's port name (FixPortName).
    void ApplyTarget(const TargetSettings& target) override { FixPortName(target.szPortName); }
    // Opens the port by this name as given (a handle's target), not by the
    // name the kind derives from its port number.
    virtual void FixPortName(const std::string& name) = 0;
    // The names of this computer's ports of the middleware; false when it
    // cannot be asked.
    bool LocalPortNames(std::vector<std::string>* names) override = 0;

    // Receive callbacks of their own for the transports of a kind made for
    // handles, each with its own receive queue.
    static constexpr size_t kOwnReceivers = 32;

    qvmw::Handle hPort = 0;
    std::atomic<int32_t> bOpen{0};   // the callback may read it on the middleware's thread
    int32_t nSendBlockSize = 0;
    int32_t nRecvBlockSize = 0;

protected:
    using TDirectTransport::TDirectTransport;

    // Open's check that the transport has a receive callback: false, told
    // and recorded as NoReceiver, when every one of `ports` was taken.
    bool HaveReceiver(bool have, const char* ports) {
        if (have) return true;
        m_openFailure = qvmw::OpenFailure::NoReceiver;
        Fail("no receive callback left: " + std::to_string(kOwnReceivers) + " " + ports +
             " of this kind are open in this process");
        return false;
    }

    // The queue the kind's callback fills.
    virtual TRecvChannel& ReceiveQueue() = 0;
    // Read's take: what is queued, up to nLen bytes, without waiting; 1.
    int32_t TakeReceived(void* pBuf, int32_t nLen, int32_t* pRead) {
        int32_t got = 0;
        if (pBuf && nLen > 0) ReceiveQueue().Take(pBuf, nLen, &got);
        if (pRead) *pRead = got;
        return 1;
    }

    std::string m_loadError;
    bool m_fixedName = false;   // the port name stays as the handle gave it
    qvmw::OpenFailure m_openFailure = qvmw::OpenFailure::None;
};
