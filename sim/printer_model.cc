/*
 * Simulates a printer as a byte-stream machine. Feed records the host's bytes, appends them to
 * m_input and runs Parse, which offers the head of the input to the registered handlers. These
 * answer through Reply, which applies the fault script and queues output with a due time; a front
 * end collects it with TakeDueOutput, woken by its listener or timed by MsUntilOutput. One
 * recursive mutex guards this state, so handlers can call public methods while Parse holds it, and
 * the listener map has a mutex of its own. While the profile reports paper end, Parse leaves the
 * input waiting.
 */
#include "printer_model.h"

#include <sstream>

#include <algorithm>

namespace qvsim {

namespace {
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kOffLineBit = 0x08;          // of the answer to 10 04 1
constexpr uint8_t kPaperEndStopBit = 0x20;     // of the answer to 10 04 2: printing stopped at paper end
// Must equal the name the real-time status handler is registered under: TakeRealtimeRequests looks
// it up by this string and does nothing without a match.
constexpr const char* kRealtimeStatusName = "realtime-status";
constexpr size_t kRealtimeRequestBytes = 3;    // 10 04 n
constexpr const char* kPaperEndAtKey = "paper-end-at";
}  // namespace

// The profile is in place before the Install calls run. Their order matters among prefixes of
// equal length and among catch-alls, where RegisterHandler keeps registration order.
PrinterModel::PrinterModel(PrinterProfile profile) : m_profile(std::move(profile)) {
    // Modules, in order. A new module adds its Install call here.
    InstallNormalModeCommands(*this);
    InstallMemoryModeCommands(*this);
    InstallNegotiationCommands(*this);
    InstallNvMemoryCommands(*this);
    InstallKeycodeCommands(*this);
    InstallCustomizeCommands(*this);
    InstallFlashMemoryCommands(*this);
}

PrinterModel::~PrinterModel() = default;

void PrinterModel::Feed(const uint8_t* data, size_t len) {
    if (len == 0) return;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (m_keepReceived) m_received.insert(m_received.end(), data, data + len);
        m_receivedCount += len;
        m_input.insert(m_input.end(), data, data + len);
        Parse();
    }
    m_receivedCv.notify_all();
    NotifyOutput();
}

// Both bits are needed. The paper-end status answers 0x1A and 0x32, and 0x1A & 0x08 and 0x32 &
// 0x20 are both nonzero: stopped. cover-open answers 0x1A and 0x16, and 0x16 & 0x20 is 0, so input
// is still processed.
bool PrinterModel::Stopped() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!(m_mode & kModeNormal)) return false;
    auto answer = [this](uint8_t n) {
        auto it = m_profile.realtimeStatusOf.find(n);
        return it != m_profile.realtimeStatusOf.end() ? it->second : m_profile.realtimeStatus;
    };
    return (answer(1) & kOffLineBit) != 0 && (answer(2) & kPaperEndStopBit) != 0;
}

size_t PrinterModel::Pending() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_input.size();
}

size_t PrinterModel::PrintedCount() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_printed;
}

// Tries every offset from pos on, not just command starts, so a matching sequence inside other
// waiting data is taken too. A request cut off at the end of the input stays for a later Parse.
// Bytes before pos are untouched, which keeps Parse's offset valid.
void PrinterModel::TakeRealtimeRequests(size_t pos) {
    auto entry = std::find_if(m_handlers.begin(), m_handlers.end(),
                              [](const Entry& e) { return e.name == kRealtimeStatusName; });
    if (entry == m_handlers.end()) return;
    size_t at = pos;
    while (at + kRealtimeRequestBytes <= m_input.size()) {
        if (!std::equal(entry->prefix.begin(), entry->prefix.end(), m_input.begin() + static_cast<std::ptrdiff_t>(at))) {
            ++at;
            continue;
        }
        entry->handler(*this, m_input.data() + at, kRealtimeRequestBytes);
        m_commands.push_back(entry->name);
        // The offset is not advanced: the erase moves the following bytes here, so back-to-back
        // requests are both found.
        m_input.erase(m_input.begin() + static_cast<std::ptrdiff_t>(at),
                      m_input.begin() + static_cast<std::ptrdiff_t>(at + kRealtimeRequestBytes));
    }
}

// Runs before a byte is handled, not after it is printed. With N = 5, counts 0 to 4 return early;
// once five bytes are printed, the next waiting byte triggers the paper end and stays in the
// input. The setting must hold a number, since std::stoull throws on other text.
void PrinterModel::CheckPaperEndAt() {
    const std::string at = FaultSetting(kPaperEndAtKey);
    if (at.empty() || m_printed < std::stoull(at, nullptr, 0)) return;
    // Erased so that the fault fires once; otherwise the printer would stop again as soon as paper
    // is back. The generation is raised here because this bypasses SetFaultSetting.
    m_faultSettings.erase(kPaperEndAtKey);
    ++m_faultGeneration;
    ApplyNamedStatus(m_profile, "paper-end", nullptr);
}

void PrinterModel::Parse() {
    // Walk with an offset and drop the taken bytes once at the end: bulk
    // data (a megabyte of text to print) must not cost a move per byte.
    size_t pos = 0;
    while (pos < m_input.size()) {
        if (m_mode & kModeNormal) CheckPaperEndAt();
        if (Stopped()) {
            TakeRealtimeRequests(pos);
            break;
        }
        // p points into m_input, so a handler must do nothing that alters it. Handlers change the
        // profile through Profile(), as SetProfile and EditProfile would start a second Parse
        // inside this one.
        const uint8_t* p = m_input.data() + pos;
        size_t n = m_input.size() - pos;
        bool waiting = false;
        int taken = kNotMine;
        auto tryList = [&](std::vector<Entry>& list) {
            for (Entry& e : list) {
                if (!(e.modes & m_mode)) continue;
                // Compares only the bytes that have arrived. With input 1D 49 and prefix 1D 49 01,
                // k is 2 and both match, so the command counts as waiting; the search goes on
                // because a shorter prefix may already be complete.
                size_t k = std::min(n, e.prefix.size());
                if (!std::equal(e.prefix.begin(), e.prefix.begin() + k, p)) continue;
                if (n < e.prefix.size()) {
                    waiting = true;   // could still become this command
                    continue;
                }
                int r = e.handler(*this, p, n);
                if (r > 0) {
                    m_commands.push_back(e.name);
                    taken = r;
                    return;
                }
                if (r == kNeedMore) waiting = true;
            }
        };
        tryList(m_handlers);
        // A catch-all could swallow the start of an incomplete command, so it is asked only when
        // no prefixed handler is waiting.
        if (taken == kNotMine && !waiting) tryList(m_catchAll);
        if (taken > 0) {
            // The clamp keeps pos inside m_input if a handler claims more bytes than it was given.
            pos += std::min<size_t>(static_cast<size_t>(taken), n);
            continue;
        }
        if (waiting) break;
        // Nobody knows this byte: a printer prints or ignores it.
        if (m_printSink) m_printSink(p[0]);
        ++pos;
        ++m_unknown;
        if (m_mode & kModeNormal) ++m_printed;
    }
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(pos));
}

void PrinterModel::RegisterHandler(const std::string& name, Bytes prefix, uint32_t modes,
                                   CommandHandler handler) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    Entry e{name, std::move(prefix), modes, std::move(handler)};
    if (e.prefix.empty()) {
        m_catchAll.push_back(std::move(e));
        return;
    }
    // Longest prefix first, so a specific command beats a general one
    // whatever the order the modules register in.
    auto at = std::find_if(m_handlers.begin(), m_handlers.end(),
                           [&](const Entry& x) { return x.prefix.size() < e.prefix.size(); });
    // Inserting before the first shorter prefix keeps equal lengths in registration order: among
    // lengths 3, 2, 2, 1, a new 2 goes just before the 1.
    m_handlers.insert(at, std::move(e));
}

// Queues without waking the listeners. For a handler run by Feed, SetProfile or EditProfile, that
// caller runs NotifyOutput after Parse. Status blocks go before the reply and are not mixed with
// XON or XOFF.
void PrinterModel::Reply(const Bytes& command, Bytes reply) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    FaultOutcome f = m_faults.Apply(command);
    if (f.silent) return;
    if (f.unterminated && !reply.empty() && reply.back() == 0x00) reply.pop_back();
    Bytes out;
    for (uint32_t i = 0; i < f.statusBefore; ++i)
        out.insert(out.end(), m_profile.autoStatus, m_profile.autoStatus + 4);
    if (f.mixXonXoff) {
        // XON before every byte, XOFF after every second one: the reader
        // must drop them wherever they fall.
        for (size_t i = 0; i < reply.size(); ++i) {
            // Reply bytes A B C leave as 11 A 11 B 13 11 C.
            out.push_back(kXon);
            out.push_back(reply[i]);
            if (i % 2 == 1) out.push_back(kXoff);
        }
    } else {
        out.insert(out.end(), reply.begin(), reply.end());
    }
    Queue(std::move(out), f.delayMs);
}

void PrinterModel::Emit(Bytes bytes, uint32_t delayMs) {
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        Queue(std::move(bytes), delayMs);
    }
    NotifyOutput();
}

// The caller must hold m_lock. Raising due to m_lastDue keeps m_output sorted, so readers need
// only check its front: after a reply delayed by 500 ms, one queued 10 ms later with no delay is
// also due at 500 ms.
void PrinterModel::Queue(Bytes bytes, uint32_t delayMs) {
    if (bytes.empty()) return;
    // The printer answers in order: a late reply holds back later ones.
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
    if (due < m_lastDue) due = m_lastDue;
    m_lastDue = due;
    m_output.push_back({due, std::move(bytes)});
    m_outputQueued = true;
}

// Taking the flag under m_lock lets several replies from one Parse wake the listeners once. They
// run under m_listenerLock, so RemoveOutputListener on another thread waits for a running
// callback. That mutex is not recursive: a listener must not add or remove listeners or emit
// output.
void PrinterModel::NotifyOutput() {
    bool queued;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        queued = m_outputQueued;
        m_outputQueued = false;
    }
    if (!queued) return;
    std::lock_guard<std::mutex> g(m_listenerLock);
    for (auto& [id, fn] : m_listeners) fn();
}

size_t PrinterModel::TakeDueOutput(Bytes* out) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto now = std::chrono::steady_clock::now();
    size_t n = 0;
    while (!m_output.empty() && m_output.front().due <= now) {
        Bytes& b = m_output.front().bytes;
        out->insert(out->end(), b.begin(), b.end());
        n += b.size();
        m_output.pop_front();
    }
    return n;
}

int64_t PrinterModel::MsUntilOutput() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_output.empty()) return -1;
    auto now = std::chrono::steady_clock::now();
    if (m_output.front().due <= now) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m_output.front().due - now).count();
    // The cast truncates, so 0.4 ms left would read as 0, meaning due now, and make a polling
    // caller spin. 1.7 ms gives 1, so a caller may wake early and must ask again.
    return ms < 1 ? 1 : ms;
}

int PrinterModel::AddOutputListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> g(m_listenerLock);
    int id = m_nextListener++;
    m_listeners[id] = std::move(listener);
    return id;
}

void PrinterModel::RemoveOutputListener(int id) {
    std::lock_guard<std::mutex> g(m_listenerLock);
    m_listeners.erase(id);
}

uint32_t PrinterModel::Mode() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_mode;
}

void PrinterModel::SetMode(uint32_t mode) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_mode = mode;
}

Bytes PrinterModel::Received() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_received;
}

size_t PrinterModel::ReceivedCount() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_receivedCount;
}

// Waiting input, queued output and m_printed are kept, so a paper-end-at count carries on across
// this call.
void PrinterModel::ClearReceived() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_received.clear();
    m_receivedCount = 0;
    m_commands.clear();
    m_unknown = 0;
}

// The calling thread must not already hold the model's lock: the wait releases one level of the
// recursive mutex, so Feed on another thread could not get in.
bool PrinterModel::WaitReceived(size_t n, int timeoutMs) {
    std::unique_lock<std::recursive_mutex> g(m_lock);
    return m_receivedCv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_receivedCount >= n; });
}

std::vector<std::string> PrinterModel::Commands() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_commands;
}

size_t PrinterModel::CommandCount(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return static_cast<size_t>(std::count(m_commands.begin(), m_commands.end(), name));
}

size_t PrinterModel::UnknownCount() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_unknown;
}

void PrinterModel::RegisterFault(const std::string& action, const std::string& usage, FaultAction act) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_faultActions[action] = FaultEntry{usage, std::move(act)};
}

void PrinterModel::UnregisterFault(const std::string& action) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_faultActions.erase(action);
}

bool PrinterModel::AddFaults(const std::string& text, std::string* error) {
    std::string rule;
    std::istringstream lines(text);
    while (std::getline(lines, rule, '\n')) {
        std::istringstream parts(rule);
        for (std::string one; std::getline(parts, one, ';');) {
            std::istringstream in(one);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            if (words.empty() || words[0][0] == '#') continue;
            FaultAction act;
            {
                std::lock_guard<std::recursive_mutex> g(m_lock);
                auto it = m_faultActions.find(words[0]);
                // Copied so that the action can run after this lock is released and survives being
                // unregistered meanwhile.
                if (it != m_faultActions.end()) act = it->second.act;
            }
            std::string why;
            bool ok = act ? act(*this, std::vector<std::string>(words.begin() + 1, words.end()), &why)
                          : m_faults.AddText(one, &why);
            if (!ok) {
                if (error) *error = "fault \"" + one + "\": " + why;
                return false;
            }
        }
    }
    return true;
}

std::vector<std::string> PrinterModel::FaultUsages() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<std::string> out;
    for (const auto& [name, entry] : m_faultActions) out.push_back(entry.usage);
    return out;
}

std::string PrinterModel::FaultSetting(const std::string& key) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto it = m_faultSettings.find(key);
    return it == m_faultSettings.end() ? std::string() : it->second;
}

void PrinterModel::SetFaultSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_faultSettings[key] = value;
    ++m_faultGeneration;
}

uint32_t PrinterModel::FaultGeneration() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_faultGeneration;
}

// Registered actions stay, and so does the profile: a paper end already applied lasts until the
// status is changed.
void PrinterModel::ClearFaults() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_faults.Clear();
    m_faultSettings.clear();
    ++m_faultGeneration;
}

// The lambda captures copies because it outlives the arguments. The number is stored as typed, not
// as the parsed n: with prefix "p", the words 3 and x give "p3:x".
FaultAction NumberedFault(const std::string& usage, const std::string& key, bool withChar, const std::string& prefix) {
    return [usage, key, withChar, prefix](PrinterModel& model, const std::vector<std::string>& a, std::string* error) {
        const size_t words = withChar ? 2 : 1;
        uint32_t n = 0;
        if (!FaultWords(a, words, usage.c_str(), error)) return false;
        // A bad number or character is reported by handing FaultWords an empty list, which relies
        // on it refusing missing words.
        if (!ParseFaultCount(a[0], &n) || (withChar && a[1].size() != 1))
            return FaultWords({}, words, (withChar ? usage + " (C one character)" : usage).c_str(), error);
        model.SetFaultSetting(key, prefix + a[0] + (withChar ? ":" + a[1] : std::string()));
        return true;
    };
}

}  // namespace qvsim
