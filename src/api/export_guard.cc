/*
 * Admits one classic export at a time through a process-wide mutex, with a per-thread flag that
 * turns nested calls away.
 */
#include "api/export_guard.h"

#include <mutex>

namespace {
std::mutex& ExportMutex() {
    static std::mutex m;
    return m;
}
thread_local bool t_inExport = false;
}  // namespace

TExportEntry::TExportEntry() {
    // Locking the non-recursive mutex again on its own thread would be undefined behaviour.
    if (t_inExport) return;
    ExportMutex().lock();
    t_inExport = true;
    m_admitted = true;
}

TExportEntry::~TExportEntry() {
    if (!m_admitted) return;
    t_inExport = false;
    ExportMutex().unlock();
}

bool TExportEntry::InExport() { return t_inExport; }
