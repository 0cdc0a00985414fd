// A manager on the in-memory transport, for the reader tests: either replies
// queued by the test, or a simulated printer model answering the writes.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/qvcomm.h"
#include "printer_model.h"
#include "readers/script_transport.h"
#include "support/callback_registry.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
// '|' stands for the separator 1F.
inline Bytes Fields(std::string s) {
    for (char& c : s)
        if (c == '|') c = 0x1F;
    return Ascii(s);
}
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Progress values reported while in scope.
struct ProgressCapture {
    ProgressCapture() {
        Values().clear();
        SetProgressCallback(&Sink);
    }
    ~ProgressCapture() { SetProgressCallback(nullptr); }
    static std::vector<int32_t>& Values() {
        static std::vector<int32_t> v;
        return v;
    }
    static void QVLNK_CALLBACK Sink(int32_t n) { Values().push_back(n); }
};

class ReaderRig {
public:
    ReaderRig() {
        comm.Setting.IF = IF_COM;
        comm.Open();
        t = TScriptTransport::Get();
    }
    // Lets the model answer what the reader writes.
    void Attach(qvsim::PrinterModel& m) {
        model = &m;
        t->pOwner = this;
        t->pfnOnWrite = [](void* o, const uint8_t* p, size_t n) { static_cast<ReaderRig*>(o)->model->Feed(p, n); };
        t->pfnFill = [](void* o, TScriptTransport* self) {
            Bytes out;
            static_cast<ReaderRig*>(o)->model->TakeDueOutput(&out);
            self->Queue(out);
        };
    }

    ScriptFactoryScope scope;   // first: the manager builds its transports from it
    TQVComm comm;
    TScriptTransport* t = nullptr;
    qvsim::PrinterModel* model = nullptr;
};

}  // namespace qvtest
