// TPrivatePortTable: the port table of one handle of the handle interface.
// While a thread has one installed (TPrivatePortTable::Scope), the port
// table's functions on that thread work on it instead of g_PortTable, so a
// manager built there - the handle's own, or the firmware writer's run for
// that handle - gets the handle's own transport objects, made by the same
// transport classes, and nothing of the classic table. The table also
// carries the busy flags that are process-wide for the classic exports
// (the response reader's and the firmware writer's), so that two handles
// never see each other's.
#pragma once
#include <atomic>
#include <cstdint>

class TQVLNK;

class TPrivatePortTable {
public:
    // Only transports of `kind` are created in it; the others stay empty
    // (their operations answer -1, as for a kind without a transport).
    explicit TPrivatePortTable(int32_t kind) : nKind(kind) {}
    ~TPrivatePortTable();
    TPrivatePortTable(const TPrivatePortTable&) = delete;
    TPrivatePortTable& operator=(const TPrivatePortTable&) = delete;

    // Installs a table for the calling thread for its lifetime (the one
    // before it is restored afterwards).
    class Scope {
    public:
        explicit Scope(TPrivatePortTable* table);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TPrivatePortTable* m_previous;
    };
    // The calling thread's table, or null.
    static TPrivatePortTable* Current();

    static constexpr int32_t kEntries = 9;
    const int32_t nKind;
    TQVLNK* entries[kEntries] = {};
    int32_t nRef = 0;   // create requests minus delete requests, as g_nPortRef
    std::atomic<int32_t> fReaderBusy{0};
    std::atomic<int32_t> fWriterBusy{0};
    std::atomic<int32_t> fWriterCancel{0};   // a stop request for the writer's run on this table
};
