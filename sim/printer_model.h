// PrinterModel: the simulated printer itself, independent of how bytes reach
// it. A front end (pty, socket, driver endpoint) feeds it the host's bytes
// and sends out what it queues. Commands are handled by a registry of
// handlers, one per command prefix; a module (normal mode, memory-writing
// mode, NV memory, ...) is a file that registers its handlers and keeps its
// own state in an extension slot, so new behaviour adds files rather than
// edits here. Thread-safe: every public call may come from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "fault_script.h"
#include "profile.h"

namespace qvsim {

using Bytes = std::vector<uint8_t>;

// Modes are bits, so a handler can serve several.
constexpr uint32_t kModeNormal = 0x1;
constexpr uint32_t kModeMemory = 0x2;
constexpr uint32_t kAnyMode = 0xFFFFFFFFu;

// A handler's answer about the bytes at the head of the input:
// > 0 it took that many bytes (and may have queued a reply),
// kNeedMore: its command is not complete yet, wait for more bytes,
// kNotMine: not its command, let the next handler look.
constexpr int kNeedMore = 0;
constexpr int kNotMine = -1;

class PrinterModel;
using CommandHandler = std::function<int(PrinterModel& model, const uint8_t* data, size_t len)>;
// A module's fault family: the words of a rule after the action's name.
// False with *error set for words it cannot take.
using FaultAction =
    std::function<bool(PrinterModel& model, const std::vector<std::string>& args, std::string* error)>;

// The action of a rule naming one reply or record by its number, "ACTION N"
// or, withChar, "ACTION N C" (C one character): the words, checked against
// usage, become the fault setting key, prefix + "N" or "N:C".
FaultAction NumberedFault(const std::string& usage, const std::string& key, bool withChar = false,
                          const std::string& prefix = std::string());

class PrinterModel {
public:
    explicit PrinterModel(PrinterProfile profile = PrinterProfile());
    ~PrinterModel();
    PrinterModel(const PrinterModel&) = delete;
    PrinterModel& operator=(const PrinterModel&) = delete;

    // ---- host side: used by front ends ----
    // The host's bytes, in order. Recorded, then parsed.
    void Feed(const uint8_t* data, size_t len);
    // Moves the reply bytes that are due into *out; returns how many.
    size_t TakeDueOutput(Bytes* out);
    // Milliseconds until the next queued reply is due: 0 now, -1 none queued.
    int64_t MsUntilOutput();
    // Called (outside the model's lock) whenever output is queued, so a
    // front end waiting in poll can wake. Returns an id for RemoveOutputListener.
    int AddOutputListener(std::function<void()> listener);
    void RemoveOutputListener(int id);

    // ---- command side: used by modules ----
    // Handlers with a prefix are tried longest prefix first (registration
    // order among equal lengths); those with an empty prefix (catch-alls,
    // e.g. a mode that takes raw records) after them. Bytes no handler
    // takes are swallowed one at a time.
    void RegisterHandler(const std::string& name, Bytes prefix, uint32_t modes, CommandHandler handler);
    // Queues the reply to `command` (the handler's consumed bytes), after the
    // fault script has had its say (silence, delay, cut 00, extra status...).
    void Reply(const Bytes& command, Bytes reply);
    // Queues bytes no command asked for (a status change, a test's byte),
    // untouched by the fault script.
    void Emit(Bytes bytes, uint32_t delayMs = 0);
    uint32_t Mode();
    void SetMode(uint32_t mode);
    // The profile, for handlers: they run under the model's lock. From any
    // other thread (a test beside a running front end) use SetProfile or
    // EditProfile, which take the lock.
    PrinterProfile& Profile() { return m_profile; }
    // A changed profile may put a stopped printer back on line: the input
    // it kept is processed then.
    void SetProfile(const PrinterProfile& profile) {
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            m_profile = profile;
            Parse();
        }
        NotifyOutput();
    }
    template <typename F>
    void EditProfile(F&& edit) {
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            edit(m_profile);
            Parse();
        }
        NotifyOutput();
    }
    // Stopped at paper end (off line: the answer to 10 04 1 has bit 3 set,
    // because of paper end: the answer to 10 04 2 has bit 5 set) in normal
    // mode: the printer processes nothing but the real-time requests; the
    // rest waits in its receive buffer, in order, until paper is back.
    bool Stopped();
    // Bytes received and not yet processed (held while stopped).
    size_t Pending();
    // Bytes printed: taken by no command, in normal mode.
    size_t PrintedCount();
    FaultScript& Faults() { return m_faults; }

    // ---- faults: one grammar for the whole printer ----
    // A module's fault action, registered as its command handlers are; the
    // usage line is for help texts ("nv-silent N").
    void RegisterFault(const std::string& action, const std::string& usage, FaultAction act);
    void UnregisterFault(const std::string& action);
    // Rules, separated by ';' or line ends: ACTION WORDS... A module's
    // action first, else a reply rule of the fault script. False with *error
    // naming the rule that was refused (the rules before it stay).
    bool AddFaults(const std::string& text, std::string* error);
    std::vector<std::string> FaultUsages();
    // What a module's fault action left under key; "" when none did.
    std::string FaultSetting(const std::string& key);
    void SetFaultSetting(const std::string& key, const std::string& value);
    // Counts every change of the fault settings, so a module that keeps a
    // parsed copy knows when to read them again.
    uint32_t FaultGeneration();
    // Forgets every fault: the reply rules and the modules' settings.
    void ClearFaults();

    // Per-module state, created on first use: model.Extension<MyState>().
    template <typename T>
    T& Extension() {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        auto& slot = m_extensions[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // ---- record: what a test asserts on ----
    Bytes Received();
    size_t ReceivedCount();
    void ClearReceived();
    // Waits until at least n bytes have been received in all; false on time-out.
    bool WaitReceived(size_t n, int timeoutMs);
    // Off: bytes are counted (ReceivedCount) but not kept (Received is
    // empty), so a fleet of printers written for hours holds no copy of it.
    void SetKeepReceived(bool keep) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_keepReceived = keep;
        if (!keep) m_received = Bytes();
    }
    // Names of the commands handled, in order (the handler's name).
    std::vector<std::string> Commands();
    // How many times the named command was handled.
    size_t CommandCount(const std::string& name);
    // Bytes swallowed because no handler knew them.
    size_t UnknownCount();
    // Called (under the model's lock) with every byte no command took: what
    // a printer would print. qvprinter-sim --record writes them to a file.
    void SetPrintSink(std::function<void(uint8_t)> sink) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_printSink = std::move(sink);
    }

    // The model's lock, for a module that needs several calls to be atomic.
    std::recursive_mutex& Lock() { return m_lock; }

private:
    struct Entry {
        std::string name;
        Bytes prefix;
        uint32_t modes;
        CommandHandler handler;
    };
    struct Outgoing {
        std::chrono::steady_clock::time_point due;
        Bytes bytes;
    };

    void Parse();
    // While stopped: the real-time requests in the input from `pos` on are
    // answered and taken out; everything else stays.
    void TakeRealtimeRequests(size_t pos);
    // Stops the printer at paper end when the "paper-end-at N" fault's
    // count of printed bytes is reached.
    void CheckPaperEndAt();
    void Queue(Bytes bytes, uint32_t delayMs);
    void NotifyOutput();

    std::recursive_mutex m_lock;
    std::condition_variable_any m_receivedCv;
    PrinterProfile m_profile;
    FaultScript m_faults;
    struct FaultEntry {
        std::string usage;
        FaultAction act;
    };
    std::map<std::string, FaultEntry> m_faultActions;
    std::map<std::string, std::string> m_faultSettings;
    uint32_t m_faultGeneration = 0;
    uint32_t m_mode = kModeNormal;
    std::vector<Entry> m_handlers;
    std::vector<Entry> m_catchAll;
    Bytes m_input;
    Bytes m_received;
    size_t m_receivedCount = 0;
    bool m_keepReceived = true;
    std::vector<std::string> m_commands;
    size_t m_unknown = 0;
    size_t m_printed = 0;
    std::function<void(uint8_t)> m_printSink;
    std::deque<Outgoing> m_output;
    std::chrono::steady_clock::time_point m_lastDue{};
    std::map<int, std::function<void()>> m_listeners;
    std::mutex m_listenerLock;
    int m_nextListener = 1;
    bool m_outputQueued = false;
    std::map<std::type_index, std::shared_ptr<void>> m_extensions;
};

// Modules: each installs its handlers on a fresh model (printer_model.cc
// calls them in order).
void InstallNormalModeCommands(PrinterModel& model);
void InstallMemoryModeCommands(PrinterModel& model);
void InstallNegotiationCommands(PrinterModel& model);
void InstallNvMemoryCommands(PrinterModel& model);
void InstallKeycodeCommands(PrinterModel& model);
void InstallCustomizeCommands(PrinterModel& model);
void InstallFlashMemoryCommands(PrinterModel& model);

}  // namespace qvsim
