// A recording transport that answers: each write is handed to a responder
// that may queue reply bytes, as a printer would answer a command.
#pragma once
#include <functional>
#include <vector>

#include "comm/recording_transport.h"

class TScriptedTransport : public TRecordingTransport {
    static int32_t PopFront(std::deque<int32_t>& q) {
        int32_t v = q.front();
        q.pop_front();
        return v;
    }

public:
    using Responder = std::function<void(TScriptedTransport& t, const std::vector<uint8_t>& command)>;

    TScriptedTransport(int32_t index, int32_t kind) : TRecordingTransport(index, kind) {}

    int32_t Write(int32_t tag, const void* pData, int32_t nLen, int32_t* pWritten) override {
        int32_t r = TRecordingTransport::Write(tag, pData, nLen, pWritten);
        if (r == 1 && Responders()[nInterface]) {
            const uint8_t* p = static_cast<const uint8_t*>(pData);
            Responders()[nInterface](*this, std::vector<uint8_t>(p, p + nLen));
        }
        return r;
    }
    int32_t GetPortInfo(void* pInfo) override {
        TRecordingTransport::GetPortInfo(pInfo);
        if (pInfo && fillInfo) fillInfo(pInfo);
        return portInfoResults.empty() ? 0 : PopFront(portInfoResults);
    }
    int32_t SetCommSetting(const COMM_SETTING* pSetting) override {
        if (!pSetting) return nNullSettingResult;
        return TRecordingTransport::SetCommSetting(pSetting);
    }
    void Queue(std::initializer_list<uint8_t> bytes) { toRead.insert(toRead.end(), bytes); }
    void Queue(const std::vector<uint8_t>& bytes) { toRead.insert(toRead.end(), bytes.begin(), bytes.end()); }

    // Answers of GetPortInfo, in order (then 0), and of SetCommSetting(null).
    std::deque<int32_t> portInfoResults;
    int32_t nNullSettingResult = 0;
    // Fills the information record a GetPortInfo call hands in.
    std::function<void(void*)> fillInfo;

    static Responder* Responders() {
        static Responder r[MAX_PORT];
        return r;
    }
    static TQVLNK* Make(int32_t kind, int32_t index) {
        if (Missing().count(kind)) return nullptr;
        return new TScriptedTransport(index, kind);
    }
    static TScriptedTransport* At(int32_t kind) { return dynamic_cast<TScriptedTransport*>(PortGet(kind)); }
};

// Installs the scripted transport for one test.
struct ScriptedFactoryScope {
    ScriptedFactoryScope() {
        TRecordingTransport::Log().clear();
        TRecordingTransport::Missing().clear();
        for (int i = 0; i < MAX_PORT; ++i) TScriptedTransport::Responders()[i] = nullptr;
        PortSetFactory(&TScriptedTransport::Make);
    }
    ~ScriptedFactoryScope() {
        PortSetFactory(nullptr);
        for (int i = 0; i < MAX_PORT; ++i) TScriptedTransport::Responders()[i] = nullptr;
    }
};
