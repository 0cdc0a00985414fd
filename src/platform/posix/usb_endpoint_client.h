// The client side of a USB endpoint socket (internal to posix/): the frame
// codec and a handle registry shared by the vendor driver and the test
// printer-class backend. The frame format is written down in sim/README.md.
//
// One handle is a pool of connections to one socket: each call borrows an
// idle connection (or opens another one), so a receiver waiting in a read
// never holds up a sender's write or the caller's control request.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvplatform::usbep {

// Operations of the frame header.
constexpr uint32_t kOpOpen = 1;
constexpr uint32_t kOpWrite = 2;
constexpr uint32_t kOpRead = 3;
constexpr uint32_t kOpControl = 4;
constexpr uint32_t kOpVendorSet = 5;
constexpr uint32_t kOpVendorGet = 6;

constexpr uint32_t kRequestHeaderSize = 20;
constexpr uint32_t kReplyHeaderSize = 16;
// Largest payload either side accepts; anything bigger is a broken peer.
constexpr uint32_t kMaxPayload = 1u << 20;
// A reply that has not come in this long means the peer is broken: every
// wait the peer does on our behalf is bounded by time-outs well below it.
constexpr int kReplyGuardMs = 60000;

struct Reply {
    uint32_t error = 0;   // 0 = success, else the system error number
    uint32_t count = 0;   // bytes written (write), returned (control/read)
    std::vector<uint8_t> data;
};

// Called once per handle when a call finds the peer gone.
using GoneNotice = void (*)();

class Endpoint {
public:
    Endpoint(std::string path, GoneNotice notice) : m_path(std::move(path)), m_notice(notice) {}
    ~Endpoint();

    // Connects and sends the open frame. 0 or the system error number.
    uint32_t Open();
    // One request/reply exchange. False (reply.error set) when the exchange
    // itself failed; true when a reply came (its error may still be set).
    bool Call(uint32_t op, uint32_t code, const void* payload, uint32_t len, uint32_t arg1, uint32_t arg2,
              Reply* reply);
    // Wakes every call in flight and refuses new ones.
    void Shutdown();
    // Ends the read calls in flight (they fail with kErrorOperationAborted);
    // with none in flight, the next read call ends so at once. Other calls
    // and the handle are not touched.
    void CancelReads();
    bool Gone() const;

private:
    int Borrow(uint32_t* error);
    void Return(int fd, bool healthy);
    void MarkGone();

    std::string m_path;
    GoneNotice m_notice;
    mutable std::mutex m_lock;
    std::vector<int> m_idle;
    std::vector<int> m_all;
    bool m_shut = false;
    bool m_gone = false;
    std::vector<int> m_reading;     // connections inside a read call
    std::vector<int> m_cancelled;   // of those, the ones CancelReads ended
    bool m_cancelPending = false;
};

// Handle registry: a handle names an Endpoint while it is open; a call on a
// closed handle finds nothing and fails with error 6 (invalid handle).
intptr_t Register(std::shared_ptr<Endpoint> ep);
std::shared_ptr<Endpoint> Find(intptr_t h);
// Removes and shuts down; the endpoint is freed once its last call returns.
void Unregister(intptr_t h);

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kErrorNotConnected = 1167;

// Sorted names of the entries of dir (no "." entries); empty when unreadable
// (the reason in LastPlatformError).
std::vector<std::string> ListDir(const std::string& dir);
bool IsSocket(const std::string& path);
bool IsDirectory(const std::string& path);

}  // namespace qvplatform::usbep
