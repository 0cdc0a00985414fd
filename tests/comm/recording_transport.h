// A transport for tests: installed through PortSetFactory, it answers with
// scripted results and records every call (kind, operation, settings, time)
// in one process-wide log, in call order.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "comm/classic_ports.h"
#include "comm/qvlnk.h"
#include "../comm/memory_transport.h"
#include "platform/clock.h"

struct TransportCall {
    int32_t kind;
    std::string op;
    int32_t arg = 0;          // SetNoFlow's bNoFlow, Write's nLen, Read's nLen
    // Held by value, because the manager reuses one record and changes its time-outs between
    // calls.
    COMM_SETTING setting{};   // SetCommSetting's record
    uint64_t atMs = 0;        // SteadyMillis at the call
};

// Adds the log and the scripted answers to the in-memory transport. Tests do not construct it
// themselves, so they set its answers through At after the table has been filled.
class TRecordingTransport : public TMemoryTransport {
public:
    TRecordingTransport(int32_t index, int32_t kind) : TMemoryTransport(index, kind) { ++Live(); }
    ~TRecordingTransport() override {
        // nInterface belongs to the base class and is still valid here, so the log also shows the
        // order of destruction.
        Record("delete");
        --Live();
    }

    int32_t Open() override {
        Record("Open");
        // A scripted result other than 1 does not open the transport, and Write and Read then move
        // no bytes.
        if (nOpenResult == 1) bOpen = true;
        return nOpenResult;
    }
    int32_t Write(int32_t, const void* pData, int32_t nLen, int32_t* pWritten) override {
        // Logs the length asked for; what was really taken goes to pWritten.
        Record("Write", nLen);
        return Accept(pData, nLen, pWritten);
    }
    int32_t Read(void* pBuf, int32_t nLen, int32_t* pRead) override {
        Record("Read", nLen);
        return Deliver(pBuf, nLen, pRead);
    }
    int32_t Close() override {
        Record("Close");
        bOpen = false;
        return 1;
    }
    int32_t ResetDevice() override { Record("ResetDevice"); return 1; }
    int32_t GetPortInfo(void*) override { Record("GetPortInfo"); return 0; }
    int32_t GetIsOpen() override { Record("GetIsOpen"); return bOpen ? 1 : 0; }
    int32_t GetIsOnLine() override { Record("GetIsOnLine"); return nOnLine; }
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override {
        // Built by hand because Record leaves the setting at its defaults. pSetting is
        // dereferenced, so it must not be null.
        TransportCall c{nInterface, "SetCommSetting", 0, *pSetting, qvplatform::SteadyMillis()};
        Log().push_back(c);
        return 1;
    }
    int32_t SetNoFlow(int32_t bNoFlow) override {
        Record("SetNoFlow", bNoFlow);
        // With a script of {0, 5} the calls answer 0, then 5, then nNoFlowResult from there on.
        if (!noFlowScript.empty()) {
            int32_t r = noFlowScript.front();
            noFlowScript.pop_front();
            return r;
        }
        return nNoFlowResult;
    }
    int32_t Terminate() override {
        Record("Terminate");
        return 1;
    }

    // Scripted answers.
    int32_t nOpenResult = 1;
    int32_t nOnLine = 1;
    int32_t nNoFlowResult = 1;
    std::deque<int32_t> noFlowScript;   // answers first, then nNoFlowResult

    static std::vector<TransportCall>& Log() {
        static std::vector<TransportCall> log;
        return log;
    }
    // Counts constructed minus destroyed transports, whichever table holds them.
    static int& Live() {
        static int live = 0;
        return live;
    }
    // Kinds the factory leaves without a transport.
    static std::set<int32_t>& Missing() {
        static std::set<int32_t> missing;
        return missing;
    }
    // Takes the kind first, as the factory signature wants, while the constructor takes the index
    // first.
    static TQVLNK* Make(int32_t kind, int32_t index) {
        if (Missing().count(kind)) return nullptr;
        return new TRecordingTransport(index, kind);
    }
    // Looks in the classic table only, and gives null for an empty entry or a transport of another
    // class.
    static TRecordingTransport* At(int32_t kind) { return dynamic_cast<TRecordingTransport*>(PortGet(kind)); }
    // Calls of one kind and operation, in order.
    static std::vector<TransportCall> Calls(int32_t kind, const std::string& op) {
        // Returns copies, so the result stays usable after the log is cleared.
        std::vector<TransportCall> out;
        for (const TransportCall& c : Log())
            if (c.kind == kind && c.op == op) out.push_back(c);
        return out;
    }

private:
    void Record(const char* op, int32_t arg = 0) {
        Log().push_back(TransportCall{nInterface, op, arg, {}, qvplatform::SteadyMillis()});
    }
};

// Installs the recording transport for one test and clears its log.
struct RecordingFactoryScope {
    // Construct this before any manager, since the factory is used when the transports are
    // created.
    RecordingFactoryScope() {
        TRecordingTransport::Log().clear();
        TRecordingTransport::Missing().clear();
        PortSetFactory(&TRecordingTransport::Make);
    }
    ~RecordingFactoryScope() {
        // The log is left as it is, so it can still be read after the scope ends.
        PortSetFactory(nullptr);
        TRecordingTransport::Missing().clear();
    }
};
