/*
 * Builds one simulated printer per address of a range, spreads them over a few pumping loops, and
 * carries out text commands on them while they run. Start creates the loops first and then the
 * printers in address order, which lets Find turn an address into a vector index. Command splits a
 * line into verb, selector and argument, and most verbs that change printers go through ForEach,
 * which stops at the first printer that refuses. Stop undoes Start in reverse and also serves as
 * cleanup when Start fails halfway.
 */
#include "fleet.h"

#include "flash_memory.h"
#include "fleet_profile.h"
#include "fleet_runner.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvsim {
namespace {

constexpr const char* kCommandUsage =
    "commands: dump [SELECTOR] | status SELECTOR ready|paper-near-end|paper-end|cover-open|offline | "
    "set SELECTOR KEY=VALUE | fault SELECTOR RULE | clear-faults SELECTOR | "
    "clear-counters SELECTOR | drop SELECTOR | check-flash SELECTOR FILE | flash-dump ADDRESS FILE | apply FILE "
    "(SELECTOR: an address, FIRST-LAST or *)";

}  // namespace

Fleet::~Fleet() { Stop(); }

bool Fleet::Start(const FleetOptions& o, std::string* error) {
    Stop();
    m_addresses = o.addresses;
    NetFrontEndOptions net;
    net.broadcastPort = o.broadcastPort;
    // The count is held between 1 and kMaxThreads, so 0 gives 1 and 100 gives 64. At least one
    // loop must exist because the printers are assigned below modulo m_loops.size().
    const uint32_t threads = std::max<uint32_t>(1, std::min(o.threads, kMaxThreads));
    for (uint32_t t = 0; t < threads; ++t) {
        m_loops.push_back(std::make_unique<NetLoop>());
        if (!m_loops.back()->Start(error)) {
            Stop();
            return false;
        }
    }
    m_printers.reserve(static_cast<size_t>(o.addresses.Size()));
    uint32_t index = 1;
    for (uint64_t a = o.addresses.First(); a <= o.addresses.Last(); ++a, ++index) {
        const uint32_t address = static_cast<uint32_t>(a);
        auto fail = [&](const std::string& why) {
            if (error) *error = AddressRange::Text(address) + ": " + why;
            Stop();
            return false;
        };
        // The command line's settings, then the printer's own lines.
        PrinterProfile profile = o.profile;
        FleetPrinter::DefaultIdentity(&profile, address, index);
        std::string why;
        if (!o.perPrinter.ApplySettings(&profile, address, index, &why)) return fail(why);
        auto printer = std::make_unique<FleetPrinter>(address, index, profile);
        if (!o.faults.empty() && !printer->AddFaults(o.faults, &why)) return fail(why);
        const std::string own = o.perPrinter.FaultsFor(address);
        if (!own.empty() && !printer->AddFaults(own, &why)) return fail(why);
        // Round robin from index 1: with 4 loops, printers 1, 5 and 9 share the first loop and
        // printer 4 gets the last.
        NetLoop* loop = m_loops[(index - 1) % m_loops.size()].get();
        if (!printer->Start(net, loop, &why)) return fail(why);
        m_printers.push_back(std::move(printer));
    }
    return true;
}

// Printers go before loops because each was started with a raw pointer to its loop. With nothing
// started every step is a no-op, so repeated calls are harmless and Start can begin with one.
void Fleet::Stop() {
    // Stopping all pumps first keeps the stop of a big fleet short.
    for (auto& p : m_printers) p->Net().DropConnection();
    for (auto& p : m_printers) p->Stop();
    m_printers.clear();
    for (auto& l : m_loops) l->Stop();
    m_loops.clear();
}

FleetPrinter* Fleet::Find(uint32_t address) {
    if (m_printers.empty() || !m_addresses.Contains(address)) return nullptr;
    return m_printers[address - m_addresses.First()].get();
}

// Printers changed before a failure keep their change, as nothing is rolled back. A range that
// covers no printer succeeds without calling f.
template <typename F>
bool Fleet::ForEach(const AddressRange& range, F&& f, std::string* error) {
    for (auto& p : m_printers) {
        if (!range.Contains(p->Address())) continue;
        std::string why;
        if (!f(*p, &why)) {
            if (error) *error = AddressRange::Text(p->Address()) + ": " + why;
            return false;
        }
    }
    return true;
}

// Lines take effect in file order, each on all its printers before the next line starts, so a
// later line can override an earlier one. An error reads as the line's place, the printer's
// address, then the reason. This takes no lock because Command calls it while holding
// m_commandLock, which is not recursive.
bool Fleet::Apply(const FleetProfile& lines, std::string* error) {
    for (const FleetProfileLine& l : lines.Lines()) {
        std::string why;
        const bool ok = ForEach(
            l.range,
            [&](FleetPrinter& p, std::string* e) {
                switch (l.kind) {
                    case FleetProfileLine::Kind::Set:
                        // Expanded anew for each printer, since the text can depend on its address
                        // and index.
                        return p.Set(FleetProfile::Expand(l.text, p.Address(), p.Index()), e);
                    case FleetProfileLine::Kind::Fault: return p.AddFaults(l.text, e);
                    case FleetProfileLine::Kind::Profile: return p.LoadProfile(l.text, e);
                }
                return false;
            },
            &why);
        if (!ok) {
            if (error) *error = l.where + ": " + why;
            return false;
        }
    }
    return true;
}

std::string Fleet::Dump(const AddressRange& range) {
    std::string out;
    for (auto& p : m_printers)
        if (range.Contains(p->Address())) out += p->DumpJson() + "\n";
    return out;
}

uint64_t Fleet::BytesReceived() {
    uint64_t n = 0;
    for (auto& p : m_printers) n += p->Model().ReceivedCount();
    return n;
}

bool Fleet::Command(const std::string& raw, std::string* answer, std::string* error) {
    std::lock_guard<std::mutex> g(m_commandLock);
    answer->clear();
    std::string rest;
    const std::string line = Trim(raw);
    const std::string verb = FirstWord(line, &rest);
    std::string argument;
    const std::string selector = FirstWord(rest, &argument);
    AddressRange range;
    // Fills range from the selector as a side effect, so the verbs below may use range only after
    // this returned true.
    auto needRange = [&](bool wantsArgument) {
        if (selector.empty()) {
            if (error) *error = verb + " needs a SELECTOR (an address, FIRST-LAST or *)";
            return false;
        }
        if (!AddressRange::Parse(selector, &range, error)) return false;
        if (wantsArgument && argument.empty()) {
            if (error) *error = verb + " " + selector + " needs more words; " + kCommandUsage;
            return false;
        }
        return true;
    };
    if (verb == "dump") {
        if (!selector.empty() && !AddressRange::Parse(selector, &range, error)) return false;
        *answer = Dump(range);
        return true;
    }
    if (verb == "set") {
        if (!needRange(true)) return false;
        return ForEach(range, [&](FleetPrinter& p, std::string* e) {
            return p.Set(FleetProfile::Expand(argument, p.Address(), p.Index()), e);
        }, error);
    }
    if (verb == "status") {
        if (!needRange(true)) return false;
        // Looked up before the loop, so an unknown name leaves every printer untouched.
        const NamedStatus* found = FindNamedStatus(argument);
        if (!found) {
            if (error) *error = "no such status \"" + argument + "\" (" + NamedStatusList() + ")";
            return false;
        }
        return ForEach(range, [&](FleetPrinter& p, std::string* e) {
            // bytes[0] to bytes[3] go to keys realtime_status.1 to realtime_status.4. A refused
            // key ends the command with the earlier ones already set.
            for (int n = 0; n < 4; ++n)
                if (!p.Set("realtime_status." + std::to_string(n + 1) + "=" + found->bytes[n], e)) return false;
            return p.Set(std::string("net_ready=") + found->netReady, e);
        }, error);
    }
    if (verb == "fault") {
        if (!needRange(true)) return false;
        return ForEach(range, [&](FleetPrinter& p, std::string* e) { return p.AddFaults(argument, e); }, error);
    }
    if (verb == "clear-faults" || verb == "clear-counters" || verb == "drop") {
        if (!needRange(false)) return false;
        return ForEach(range, [&](FleetPrinter& p, std::string*) {
            if (verb == "clear-faults") p.Model().ClearFaults();
            else if (verb == "clear-counters") p.ClearCounters();
            else p.Net().DropConnection();
            return true;
        }, error);
    }
    if (verb == "check-flash") {
        if (!needRange(true)) return false;
        // Bypasses ForEach because a comparison's outcome belongs in the answer: every printer in
        // range gets its line and the command itself succeeds.
        for (auto& p : m_printers)
            if (range.Contains(p->Address())) *answer += p->CheckFlashJson(argument) + "\n";
        return true;
    }
    if (verb == "flash-dump") {
        // One printer's written flash as S3 records, as --flash-dump writes it.
        if (!needRange(true)) return false;
        // A single file is written, so several printers would replace each other's dump.
        if (range.Size() != 1) {
            if (error) *error = "flash-dump takes one address, not \"" + selector + "\"";
            return false;
        }
        FleetPrinter* p = Find(range.First());
        if (!p) {
            if (error) *error = "no printer of this fleet at " + selector;
            return false;
        }
        return ReplaceFile(argument, FlashDumpText(p->Model()), error);
    }
    if (verb == "apply") {
        FleetProfile lines;
        if (selector.empty()) {
            if (error) *error = "apply needs a FILE (fleet profile lines)";
            return false;
        }
        // Takes rest rather than selector, so a file name containing spaces stays whole. Loading
        // comes first, so a file that fails to load changes no printer.
        return lines.Load(rest, error) && Apply(lines, error);
    }
    if (error) *error = (verb.empty() ? std::string("empty command") : "unknown command \"" + verb + "\"") +
                        "; " + kCommandUsage;
    return false;
}

// The limit belongs to the whole process, and raising the soft value up to the hard one needs no
// privilege. With soft 1024 and hard 4096 it becomes 4096; needed = 5000 then fails, with the
// raised limit left in place.
bool RaiseOpenFileLimit(uint64_t needed, std::string* error) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) {
        if (error) *error = std::string("getrlimit(RLIMIT_NOFILE): ") + std::strerror(errno);
        return false;
    }
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            if (error) *error = std::string("setrlimit(RLIMIT_NOFILE): ") + std::strerror(errno);
            return false;
        }
    }
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < needed) {
        if (error)
            *error = "the fleet needs about " + std::to_string(needed) + " open files, the hard limit is " +
                     std::to_string(lim.rlim_cur) + " (ulimit -Hn)";
        return false;
    }
    return true;
}

}  // namespace qvsim
