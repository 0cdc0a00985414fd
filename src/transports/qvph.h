// TQVPH: the transport of IF_PH, a printer reached through the maker's
// port-handler middleware, a shared library that owns the machine's printer
// ports (and can reach another computer's). No device I/O of its own: it
// opens a middleware port by URL, sends each block with one blocking
// request and receives through a callback that the middleware calls on its
// own thread. TQVPH2 is the same transport with another kind and another
// library location. Each object has its own receive queue and callback:
// the port table makes one object per kind, so the classic exports see one
// queue per class, and a handle's object has its own beside it.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/recv_channel.h"
#include "platform/library.h"
#include "transports/middleware_api.h"
#include "transports/middleware_transport.h"

class TQVPH : public TMiddlewareTransport {
public:
    explicit TQVPH(int32_t index);
    ~TQVPH() override;

    int32_t Open() override;
    int32_t Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override;
    int32_t Close() override;
    int32_t ResetDevice() override;
    // pInfo: a FILE* to list the ports into as well as the console, or null
    // for just the port type of the open port.
    int32_t GetPortInfo(void* pInfo) override;
    // The middleware does not say: 1.
    int32_t GetIsOnLine() override;
    // Null: asks the open port whether it is still there.
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    // No flow switch: 0.
    int32_t SetNoFlow(int32_t bNoFlow) override;
    // On the queue whether open or not, as Read takes from it either way.
    int32_t WaitRecv(uint32_t ms) override;

    // The receive queue and the live object the callback reaches; shared
    // with the callback's slot, so that a callback still running keeps it.
    struct ClassState {
        TRecvChannel recv;
        std::mutex liveLock;
        TQVPH* live = nullptr;
    };
    // The library path tried after the by-name load.
    static std::string LibraryPath();
    bool IsLoaded() const { return m_library.IsLoaded(); }
    // The port URL Open uses with the current settings.
    std::u16string PortUrl() const;
    std::string PortName() const { return qvmw::FromUtf16(szPortName, kNameUnits); }
    std::string Host() const { return qvmw::FromUtf16(szHost, kHostUnits); }

    // For the handle interface. Keeps `name` as the port name whatever later
    // settings say (a port the caller named, not numbered).
    void FixPortName(const std::string& name) override;
    bool LocalPortNames(std::vector<std::string>* names) override;
    // "USB  USB1  QV-SIM": what the middleware tells of a local port (type,
    // physical port, model); "" when it tells nothing.
    std::string LocalPortDetails(const std::string& name) override;
    // A property of the open port ("PortType", "ModelName"); false when
    // there is no port or the middleware does not give it.
    bool PortProperty(const char* name, std::string* value) override;

    static constexpr size_t kNameUnits = 32;
    static constexpr size_t kHostUnits = 64;

    char16_t szPortName[kNameUnits] = {};
    uint32_t nWriteMultiplier = 0;
    uint32_t nWriteConstant = 2000;
    char16_t szHost[kHostUnits] = {};
    int32_t bRemote = 0;
    qvmw::PhOpenFn pOpen = nullptr;
    qvmw::PhCloseFn pClose = nullptr;
    qvmw::PhLockFn pLock = nullptr;
    qvmw::PhUnlockFn pUnlock = nullptr;
    qvmw::PhSendReceiveFn pSendReceive = nullptr;
    qvmw::PhIoctlFn pIoctl = nullptr;
    qvmw::PhRegisterCallbackFn pRegisterCallback = nullptr;
    qvmw::PhUnRegisterCallbackFn pUnRegisterCallback = nullptr;
    int32_t nPortNo = 1;
    int32_t nRemotePortType = 0;

    // The callback's work for one receive queue: queue the bytes, answer
    // GetIsOpen.
    static int32_t Deliver(ClassState& state, const void* data, uint32_t count);

protected:
    TQVPH(int32_t index, int32_t kind, const std::string& libraryPath);
    TRecvChannel& ReceiveQueue() override { return m_state.recv; }

private:
    void LoadMiddleware(const std::string& libraryPath);
    bool HasCore() const { return pOpen && pLock; }
    // Property `name` of handle h as text; false when the request fails.
    bool ReadProperty(qvmw::Handle h, const char* name, std::string* value);
    // The names of the port list at `url`; false when it cannot be read.
    bool ReadPortList(const std::u16string& url, std::u16string* names);
    void ListDetails(const std::u16string& portUrl, FILE* fp);

    // Declared before m_state, which refers to it.
    std::shared_ptr<ClassState> m_ownState;
    int32_t m_ownSlot = -1;
    ClassState& m_state;
    qvmw::PhReceiveCallback m_callback;
    qvplatform::Library m_library;
};
