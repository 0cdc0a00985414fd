// TQVLRS: the transport of IF_LRS, a printer reached through the maker's
// line relay service, which owns the printer ports of a computer and relays
// traffic to them for several programs, locally or over TCP. The transport
// loads the service's interface library, opens and reserves a port by name,
// sends each block with one blocking call (retried until a time limit) and
// receives through a callback on the service's thread. Port listings come
// from the service's port-configuration library, loaded while a listing
// runs. TQVLRS2 is the same transport with another kind, other library
// locations and no client name. Each object has its own receive queue and
// callback (the port table makes one object per kind).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "comm/recv_channel.h"
#include "platform/library.h"
#include "transports/middleware_api.h"
#include "transports/middleware_transport.h"

class TQVLRS : public TMiddlewareTransport {
public:
    explicit TQVLRS(int32_t index);
    ~TQVLRS() override;

    int32_t Open() override;
    int32_t Write(int32_t nTag, const void* pData, int32_t nLen, int32_t* pWritten) override;
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override;
    int32_t Close() override;
    // The service's result unchanged: 0 is success here.
    int32_t ResetDevice() override;
    // pInfo: a FILE* that gets the port details as well, or null.
    int32_t GetPortInfo(void* pInfo) override;
    int32_t GetIsOnLine() override;
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override;
    int32_t SetNoFlow(int32_t bNoFlow) override;
    // Closed: the base's pause, as Read then takes nothing.
    int32_t WaitRecv(uint32_t ms) override;
    int32_t Terminate() override;

    // Where a class finds the service's two libraries, and the client name
    // it gives for a local port (null: none).
    struct Locations {
        std::string interfaceLibrary;
        std::string portConfigLibrary;
        const char16_t* clientName;
    };
    static Locations LibraryLocations();
    bool IsLoaded() const { return m_library.IsLoaded(); }
    std::string PortName() const { return qvmw::FromUtf16(szPortName, kNameUnits); }
    std::string Host() const { return qvmw::FromUtf16(szHost, kHostUnits); }

    // For the handle interface. Keeps `name` as the port name whatever later
    // settings say.
    void FixPortName(const std::string& name) override;
    // From the port-configuration library.
    bool LocalPortNames(std::vector<std::string>* names) override;
    // "USB  text1  text4": what the port-configuration library tells of a
    // local port; "" when it tells nothing.
    std::string LocalPortDetails(const std::string& name) override;

    static constexpr size_t kNameUnits = 32;
    static constexpr size_t kHostUnits = 64;

    qvmw::LrsInitializeFn pInitialize = nullptr;
    qvmw::LrsTerminateFn pTerminate = nullptr;
    qvmw::LrsRegisterCallbackFn pRegisterCallback = nullptr;
    qvmw::LrsUnRegisterCallbackFn pUnRegisterCallback = nullptr;
    qvmw::LrsOpenFn pOpen = nullptr;
    qvmw::LrsCloseFn pClose = nullptr;
    qvmw::LrsLockFn pLock = nullptr;
    qvmw::LrsUnlockFn pUnlock = nullptr;
    qvmw::LrsSendFn pSend = nullptr;
    qvmw::LrsUnusedFn pExtendFunction = nullptr;
    qvmw::LrsGetPropertyFn pGetProperty = nullptr;
    qvmw::LrsSetPropertyFn pSetProperty = nullptr;
    qvmw::LrsUnusedFn pGetCapability = nullptr;
    qvmw::LrsCancelOperationFn pCancelOperation = nullptr;
    qvmw::LrsResumeSendingFn pResumeSending = nullptr;
    qvmw::LrsResetDeviceFn pResetDevice = nullptr;
    qvmw::LrsUnusedFn pNotify = nullptr;
    qvmw::LrsUnusedFn pGetLRSVersion = nullptr;
    qvmw::LrsEnumPortNameFn pEnumPortName = nullptr;
    qvmw::LrsGetPortConfigNumberFn pGetPortConfigNumber = nullptr;
    qvmw::LrsGetPortConfigStringFn pGetPortConfigString = nullptr;
    char16_t szPortName[kNameUnits] = {};
    uint32_t nWriteMultiplier = 0;
    uint32_t nWriteConstant = 2000;
    char16_t szHost[kHostUnits] = {};
    int32_t bRemote = 0;
    int32_t nServicePort = qvmw::kLrsServicePort;

    // The callback's work for one receive queue: queue the bytes of a
    // receive event.
    static uint32_t Deliver(TRecvChannel& recv, uint32_t event, uint32_t count, const void* data);

protected:
    TQVLRS(int32_t index, int32_t kind, Locations where);
    TRecvChannel& ReceiveQueue() override { return m_recv; }

private:
    void LoadInterface();
    // One port's details after its name line; a failed query ends the line.
    void ListPort(const char16_t* host, const char16_t* name, FILE* fp);
    // Loads the port-configuration library into `config` and takes its
    // entry points (each null when missing); false when it does not load.
    bool LoadPortConfig(qvplatform::Library& config);
    // Forgets those entry points, before `config` unloads.
    void DropPortConfig();

    // Declared before m_recv, which refers to it; shared with the
    // callback's slot, so that a callback still running keeps it.
    std::shared_ptr<TRecvChannel> m_ownRecv;
    int32_t m_ownSlot = -1;
    TRecvChannel& m_recv;
    qvmw::LrsReceiveCallback m_callback;
    Locations m_where;
    qvplatform::Library m_library;
};
