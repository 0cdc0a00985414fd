// NetFrontEnd: the simulated printer on the network. A TCP listener (port
// 9100) whose connection carries the model's bytes, and the status protocol
// on UDP 3289 (NetStatusResponder), both bound to one loopback address per
// simulated printer. Optionally also listens for discovery probes on
// 0.0.0.0:<broadcast port> and answers them from its own address.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "net_status_responder.h"
#include "output_wake.h"
#include "printer_model.h"

namespace qvsim {

class NetLoop;

struct NetFrontEndOptions {
    std::string address = "127.0.0.2";
    uint16_t tcpPort = 9100;
    uint16_t udpPort = 3289;
    // 0: no discovery listener.
    uint16_t broadcastPort = 0;
    // How long the interface stays silent and refuses connections after an
    // interface reset (the simulated restart).
    uint32_t restartMs = 200;
};

class NetFrontEnd {
public:
    NetFrontEnd(PrinterModel& model, NetStatusResponder& status);
    ~NetFrontEnd();   // Stop()
    NetFrontEnd(const NetFrontEnd&) = delete;
    NetFrontEnd& operator=(const NetFrontEnd&) = delete;

    // Binds the sockets and starts the thread, or with a loop joins the
    // loop's thread (a fleet: many printers, few threads). False (and
    // *error set) when an address or port cannot be bound.
    bool Start(const NetFrontEndOptions& options, std::string* error = nullptr, NetLoop* loop = nullptr);
    void Stop();

    // Ends the current TCP connection from the printer's side.
    void DropConnection();
    // Sink mode: TCP bytes are counted, not fed to the model (benchmarks).
    void SetSink(bool on) { m_sink = on; }
    // Stalled: the printer stops taking TCP bytes (a full input buffer), so
    // the host's sends block once the socket buffers are full.
    void SetStall(bool on) {
        m_stall = on;
        Wake();
    }
    uint64_t TcpBytesReceived() const { return m_tcpBytes.load(); }
    // Waits until at least n TCP bytes arrived in all; false on time-out.
    bool WaitTcpBytes(uint64_t n, int timeoutMs);
    // When the last reply bytes were handed to the TCP connection: the
    // steady clock just before the send (benchmarks time a reader from there).
    std::chrono::steady_clock::time_point LastOutput() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastOutput.load()));
    }
    int32_t Connections() const { return m_connections.load(); }
    bool Connected() const { return m_connected.load(); }

private:
    friend class NetLoop;
    // The sockets a pump waits on (None: a wake-up or a reply falling due).
    enum class Socket { None, Listen, Udp, Broadcast, Client };

    void Pump();
    void ServeUdp(int fd, bool broadcast);
    void AcceptClient();
    void ReadClient(uint8_t* buf, size_t size);
    // Hands the due reply bytes to the connection (or drops them without one).
    void Flush();
    void CloseClient();
    void Wake();
    // What the connection is waited for: POLLIN unless stalled, POLLOUT
    // while replies are pending.
    short ClientEvents() const;
    // One turn of the pump for a loop: the socket that is ready, its events.
    void Service(Socket which, uint32_t events, uint8_t* buf, size_t size);

    PrinterModel& m_model;
    NetStatusResponder& m_status;
    NetFrontEndOptions m_options;
    int m_listen = -1;
    int m_client = -1;
    int m_udp = -1;
    int m_bcast = -1;
    OutputWake m_wake{m_model};
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dropRequested{false};
    std::atomic<bool> m_sink{false};
    std::atomic<bool> m_stall{false};
    std::atomic<uint64_t> m_tcpBytes{0};
    std::atomic<std::chrono::steady_clock::rep> m_lastOutput{0};
    std::atomic<int32_t> m_connections{0};
    std::atomic<bool> m_connected{false};
    int64_t m_restartUntil = 0;   // steady ms; silent and refusing until then
    Bytes m_pending;
    // With a loop: its registration (the loop's thread alone touches these).
    // Read by Wake on any thread (a drop or a stall asked for).
    std::atomic<NetLoop*> m_loop{nullptr};
    std::atomic<uint64_t> m_loopId{0};
    int m_loopListener = 0;
    bool m_clientRegistered = false;
    short m_clientRegisteredEvents = 0;
};

}  // namespace qvsim
