// UsbEndpointServer: one Unix-domain stream socket that speaks the USB
// endpoint frames (see "USB endpoints" in sim/README.md). Each connection
// gets its own thread, so a read that waits for printer output never holds
// up a write or a control request on another connection. The device logic
// is the handler's; this class only frames, accepts and tears down.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvsim {

namespace usbframe {
constexpr uint32_t kOpOpen = 1;
constexpr uint32_t kOpWrite = 2;
constexpr uint32_t kOpRead = 3;
constexpr uint32_t kOpControl = 4;
constexpr uint32_t kOpVendorSet = 5;
constexpr uint32_t kOpVendorGet = 6;
constexpr uint32_t kRequestHeaderSize = 20;
constexpr uint32_t kReplyHeaderSize = 16;
constexpr uint32_t kMaxPayload = 1u << 20;

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorBusy = 32;
constexpr uint32_t kErrorSemTimeout = 121;
}  // namespace usbframe

struct UsbRequest {
    uint32_t op = 0;
    uint32_t code = 0;
    std::vector<uint8_t> payload;
    uint32_t arg1 = 0;
    uint32_t arg2 = 0;
    // True once the client has hung up this connection (a long read then
    // ends instead of taking output that nobody would receive).
    std::function<bool()> peerGone;
};

struct UsbReply {
    uint32_t error = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
};

class UsbEndpointServer {
public:
    // The handler may wait (a read), but must return soon once `stop` is set.
    using Handler = std::function<UsbReply(const UsbRequest&, const std::atomic<bool>& stop)>;

    explicit UsbEndpointServer(Handler handler);
    ~UsbEndpointServer();   // Stop()
    UsbEndpointServer(const UsbEndpointServer&) = delete;
    UsbEndpointServer& operator=(const UsbEndpointServer&) = delete;

    // Binds and listens at path (an old socket file there is replaced).
    // False (and *error set) when that fails.
    bool Start(const std::string& path, std::string* error = nullptr);
    // Closes the listener and every connection, waits for their threads and
    // removes the socket file: to a client, the device is gone.
    void Stop();
    bool Running() const { return m_listen >= 0; }
    int32_t Connections() const { return m_connections.load(); }

private:
    struct Conn {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void Accept();
    void Serve(Conn* c);
    void Reap(bool all);

    Handler m_handler;
    std::string m_path;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptThread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::list<Conn> m_conns;
    std::atomic<int32_t> m_connections{0};
};

}  // namespace qvsim
