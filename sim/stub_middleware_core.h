// The common part of the stub middleware libraries (stub_port_handler.cc,
// stub_relay_service.cc): a table of configured ports, the open connections
// with their device and reader thread, call counts and the test control
// language. A port leads to a simulated printer through a device path (the
// pty of a PtyFrontEnd); a port without a device records what it is sent
// and delivers only what a test hands it. Each stub library holds its own
// Core; everything is guarded by Core::lock, and no callback into the host
// runs while it is held.
//
// Control lines (QvStubControl):
//   reset                              forget ports, faults, counts, records
//   port [HOST/]NAME TYPE [DEVICE]     a port (of computer HOST; local without)
//   prop [HOST/]NAME KEY VALUE         a property; VALUE "-" removes it
//   fault [HOST/]NAME FAULT [N]        a fault on the port (N: how many times)
//   fault * FAULT                      a fault of the whole middleware
// A stub also runs the lines of its setup variable when it is loaded
// (QVSTUB_PORT_HANDLER_SETUP, QVSTUB_RELAY_SERVICE_SETUP), for a process the
// test cannot reach, such as a burnix child.
#pragma once
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#define QV_STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace qvstub {

using Bytes = std::vector<uint8_t>;
using Deliver = std::function<void(const uint8_t*, size_t)>;

constexpr uint32_t kFirstHandle = 0x100;
// The results both stubs answer with beside 0.
constexpr uint32_t kFailed = 0x80000001u;
constexpr uint32_t kNoSuchPort = 0x80000002u;
constexpr uint32_t kLockRefused = 0x80000005u;
constexpr int kReaderPollMs = 20;
constexpr size_t kReadChunk = 4096;
constexpr int kWriteSliceMs = 10;

struct Port {
    std::string host;   // "" for this computer
    std::string name;
    std::string type;
    std::string device;
    std::map<std::string, std::string> props;
    std::map<std::string, int> faults;   // fault -> times left (-1: always)
    Bytes sent;                          // what went to a port without a device
    uint32_t lockedBy = 0;
};

// One open port handle.
struct Connection {
    uint32_t handle = 0;
    std::string key;
    int fd = -1;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex deliverLock;
    Deliver deliver;
};

inline std::string Key(const std::string& host, const std::string& name) {
    return host.empty() ? name : host + "/" + name;
}

class Core {
public:
    // A process the test does not control (a burnix child) gets its ports
    // from the environment: `setupVariable` holds control lines separated
    // by ';'.
    explicit Core(const char* setupVariable) {
        const char* setup = std::getenv(setupVariable);
        if (!setup) return;
        std::string all = setup, line;
        std::istringstream lines(all);
        while (std::getline(lines, line, ';'))
            if (!line.empty()) Control(line.c_str());
    }
    ~Core() { Reset(); }

    std::mutex lock;
    std::vector<std::string> order;   // port keys, in configuration order
    std::map<std::string, Port> ports;
    std::map<uint32_t, std::shared_ptr<Connection>> conns;
    std::map<std::string, int> counts;
    std::map<std::string, std::string> last;
    std::map<std::string, int> globalFaults;
    uint32_t nextHandle = kFirstHandle;

    void Count(const char* entry, const std::string& lastValue = std::string()) {
        std::lock_guard<std::mutex> g(lock);
        ++counts[entry];
        if (!lastValue.empty()) last[entry] = lastValue;
    }

    // Takes one use of a fault; true when it applies now. Caller holds lock.
    static bool TakeFault(std::map<std::string, int>& faults, const std::string& f) {
        auto it = faults.find(f);
        if (it == faults.end() || it->second == 0) return false;
        if (it->second > 0) --it->second;
        return true;
    }
    bool PortFault(const std::string& key, const std::string& f) {
        std::lock_guard<std::mutex> g(lock);
        auto it = ports.find(key);
        return it != ports.end() && TakeFault(it->second.faults, f);
    }
    bool GlobalFault(const std::string& f) {
        std::lock_guard<std::mutex> g(lock);
        return TakeFault(globalFaults, f);
    }

    void Reset() {
        std::map<uint32_t, std::shared_ptr<Connection>> doomed;
        {
            std::lock_guard<std::mutex> g(lock);
            doomed.swap(conns);
            order.clear();
            ports.clear();
            counts.clear();
            last.clear();
            globalFaults.clear();
        }
        for (auto& c : doomed) Shut(*c.second);
    }

    int Control(const char* text) {
        if (!text) return 0;
        std::istringstream in(text);
        std::string verb, target;
        in >> verb;
        if (verb == "reset") {
            Reset();
            return 1;
        }
        in >> target;
        std::string host, name = target;
        size_t slash = target.rfind('/');
        if (slash != std::string::npos) {
            host = target.substr(0, slash);
            name = target.substr(slash + 1);
        }
        std::string key = Key(host, name);
        std::lock_guard<std::mutex> g(lock);
        if (verb == "port") {
            Port p;
            p.host = host;
            p.name = name;
            in >> p.type >> p.device;
            if (p.type.empty()) return 0;
            if (p.device == "-") p.device.clear();
            p.props["PortType"] = p.type;
            p.props["PortName"] = p.type + "1";
            p.props["ModelName"] = "QV-SIM";
            if (!ports.count(key)) order.push_back(key);
            ports[key] = p;
            return 1;
        }
        if (verb == "prop") {
            std::string k, v;
            in >> k;
            std::getline(in >> std::ws, v);
            auto it = ports.find(key);
            if (it == ports.end() || k.empty()) return 0;
            if (v == "-")
                it->second.props.erase(k);
            else
                it->second.props[k] = v;
            return 1;
        }
        if (verb == "fault") {
            std::string f;
            int times = -1;
            in >> f;
            if (!(in >> times)) times = -1;
            if (f.empty()) return 0;
            if (target == "*") {
                globalFaults[f] = times;
                return 1;
            }
            auto it = ports.find(key);
            if (it == ports.end()) return 0;
            it->second.faults[f] = times;
            return 1;
        }
        return 0;
    }

    // The configured ports of computer `host`, in order.
    std::vector<std::string> Names(const std::string& host) {
        std::lock_guard<std::mutex> g(lock);
        std::vector<std::string> out;
        for (const std::string& k : order) {
            const Port& p = ports[k];
            if (p.host == host) out.push_back(p.name);
        }
        return out;
    }

    bool HasPort(const std::string& key) {
        std::lock_guard<std::mutex> g(lock);
        return ports.count(key) != 0;
    }

    // A property of a port; false when the port or the property is missing.
    bool Prop(const std::string& key, const std::string& prop, std::string* value) {
        std::lock_guard<std::mutex> g(lock);
        auto it = ports.find(key);
        if (it == ports.end()) return false;
        auto p = it->second.props.find(prop);
        if (p == it->second.props.end()) return false;
        *value = p->second;
        return true;
    }

    // Opens a connection to a configured port: its device when it has one.
    uint32_t Connect(const std::string& key) {
        std::string device;
        {
            std::lock_guard<std::mutex> g(lock);
            auto it = ports.find(key);
            if (it == ports.end()) return 0;
            device = it->second.device;
        }
        auto c = std::make_shared<Connection>();
        c->key = key;
        if (!device.empty()) {
            c->fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (c->fd < 0) return 0;
        }
        std::lock_guard<std::mutex> g(lock);
        c->handle = nextHandle++;
        conns[c->handle] = c;
        return c->handle;
    }

    std::shared_ptr<Connection> Find(uint32_t h) {
        std::lock_guard<std::mutex> g(lock);
        auto it = conns.find(h);
        return it == conns.end() ? nullptr : it->second;
    }

    // Ends a connection: reader stopped and joined, device closed, lock freed.
    bool Disconnect(uint32_t h) {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard<std::mutex> g(lock);
            auto it = conns.find(h);
            if (it == conns.end()) return false;
            c = it->second;
            conns.erase(it);
            auto p = ports.find(c->key);
            if (p != ports.end() && p->second.lockedBy == h) p->second.lockedBy = 0;
        }
        Shut(*c);
        return true;
    }

    // Opens a configured port as the middleware's Open does: 0 and the
    // handle, kNoSuchPort, or kFailed (the open-fail fault, a device that
    // does not open).
    uint32_t OpenPort(const std::string& key, uint32_t* handle) {
        *handle = 0;
        if (!HasPort(key)) return kNoSuchPort;
        if (PortFault(key, "open-fail")) return kFailed;
        *handle = Connect(key);
        return *handle ? 0 : kFailed;
    }

    // The middleware's Lock: 0, kFailed for an unknown handle, kLockRefused
    // under the lock-refused fault or while another handle holds the port.
    uint32_t LockResult(uint32_t h) {
        auto c = Find(h);
        if (!c) return kFailed;
        if (PortFault(c->key, "lock-refused")) return kLockRefused;
        return LockPort(h) ? 0 : kLockRefused;
    }

    // Reserves the port for handle h; false when another handle holds it.
    bool LockPort(uint32_t h) {
        std::lock_guard<std::mutex> g(lock);
        auto it = conns.find(h);
        if (it == conns.end()) return false;
        Port& p = ports[it->second->key];
        if (p.lockedBy && p.lockedBy != h) return false;
        p.lockedBy = h;
        return true;
    }

    void UnlockPort(uint32_t h) {
        std::lock_guard<std::mutex> g(lock);
        auto it = conns.find(h);
        if (it == conns.end()) return;
        Port& p = ports[it->second->key];
        if (p.lockedBy == h) p.lockedBy = 0;
    }

    // Sets who gets the port's bytes and starts reading its device.
    void Listen(Connection& c, Deliver d) {
        {
            std::lock_guard<std::mutex> g(c.deliverLock);
            c.deliver = std::move(d);
        }
        if (c.fd < 0 || c.reader.joinable()) return;
        Connection* cp = &c;
        c.reader = std::thread([cp] { ReadLoop(*cp); });
    }

    void StopListening(Connection& c) {
        c.stop = true;
        if (c.reader.joinable()) c.reader.join();
        c.stop = false;
        std::lock_guard<std::mutex> g(c.deliverLock);
        c.deliver = nullptr;
    }

    // Hands bytes to a connection's listener as the device would.
    static void Hand(Connection& c, const uint8_t* p, size_t n) {
        Deliver d;
        {
            std::lock_guard<std::mutex> g(c.deliverLock);
            d = c.deliver;
        }
        if (d) d(p, n);
    }

    // Writes to the port's device (bounded by timeoutMs, 0 = 2 s), or records
    // the bytes for a port without one. Returns the count written.
    size_t Send(Connection& c, const uint8_t* p, size_t n, uint32_t timeoutMs) {
        if (c.fd < 0) {
            std::lock_guard<std::mutex> g(lock);
            Bytes& s = ports[c.key].sent;
            s.insert(s.end(), p, p + n);
            return n;
        }
        if (timeoutMs == 0) timeoutMs = 2000;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t done = 0;
        while (done < n) {
            ssize_t w = ::write(c.fd, p + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno != EAGAIN && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            pollfd pf{c.fd, POLLOUT, 0};
            ::poll(&pf, 1, kWriteSliceMs);
        }
        return done;
    }

    Bytes SentTo(const std::string& key) {
        std::lock_guard<std::mutex> g(lock);
        auto it = ports.find(key);
        return it == ports.end() ? Bytes() : it->second.sent;
    }

    // The open connection of a port, if any.
    std::shared_ptr<Connection> ConnectionOf(const std::string& key) {
        std::lock_guard<std::mutex> g(lock);
        for (auto& c : conns)
            if (c.second->key == key) return c.second;
        return nullptr;
    }

    int CountOf(const char* entry) {
        std::lock_guard<std::mutex> g(lock);
        auto it = counts.find(entry ? entry : "");
        return it == counts.end() ? 0 : it->second;
    }

    // The last value recorded for an entry, copied into buf; its length.
    int Last(const char* entry, char* buf, int size) {
        std::lock_guard<std::mutex> g(lock);
        auto it = last.find(entry ? entry : "");
        std::string v = it == last.end() ? std::string() : it->second;
        if (buf && size > 0) {
            size_t n = v.size() < static_cast<size_t>(size - 1) ? v.size() : static_cast<size_t>(size - 1);
            std::memcpy(buf, v.data(), n);
            buf[n] = 0;
        }
        return static_cast<int>(v.size());
    }

private:
    static void ReadLoop(Connection& c) {
        uint8_t buf[kReadChunk];
        while (!c.stop) {
            pollfd pf{c.fd, POLLIN, 0};
            int r = ::poll(&pf, 1, kReaderPollMs);
            if (r <= 0) continue;
            if (pf.revents & POLLIN) {
                ssize_t n = ::read(c.fd, buf, sizeof buf);
                if (n > 0) {
                    Hand(c, buf, static_cast<size_t>(n));
                    continue;
                }
            }
            // Hang-up or error with nothing to read: look again later.
            std::this_thread::sleep_for(std::chrono::milliseconds(kReaderPollMs));
        }
    }

    void Shut(Connection& c) {
        StopListening(c);
        if (c.fd >= 0) ::close(c.fd);
        c.fd = -1;
    }
};

// "%s" of a UTF-16 text (ASCII is all the stubs need).
inline std::string Narrow(const char16_t* s) {
    std::string out;
    if (!s) return out;
    for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
    return out;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Copies text and its terminator into a UTF-16 buffer of `units`; false
// when it does not fit.
inline bool PutText(const std::string& s, char16_t* buf, size_t units) {
    if (!buf || s.size() + 1 > units) return false;
    for (size_t i = 0; i < s.size(); ++i) buf[i] = static_cast<unsigned char>(s[i]);
    buf[s.size()] = 0;
    return true;
}

}  // namespace qvstub

// The control entry points every stub exports for tests.
#define QV_STUB_CONTROL_EXPORTS(core)                                                                  \
    QV_STUB_EXPORT int QvStubControl(const char* line) { return core.Control(line); }                  \
    QV_STUB_EXPORT int QvStubCount(const char* entry) { return core.CountOf(entry); }                  \
    QV_STUB_EXPORT int QvStubLast(const char* entry, char* buf, int size) {                            \
        return core.Last(entry, buf, size);                                                            \
    }                                                                                                  \
    QV_STUB_EXPORT int QvStubSent(const char* key, void* buf, int size) {                              \
        qvstub::Bytes b = core.SentTo(key ? key : "");                                                 \
        int n = static_cast<int>(b.size()) < size ? static_cast<int>(b.size()) : size;                 \
        if (buf && n > 0) std::memcpy(buf, b.data(), static_cast<size_t>(n));                          \
        return static_cast<int>(b.size());                                                             \
    }                                                                                                  \
    QV_STUB_EXPORT int QvStubDeliver(const char* key, const void* data, int len) {                     \
        auto c = core.ConnectionOf(key ? key : "");                                                    \
        if (!c || !data || len <= 0) return 0;                                                         \
        qvstub::Core::Hand(*c, static_cast<const uint8_t*>(data), static_cast<size_t>(len));           \
        return 1;                                                                                      \
    }
