/*
 * Keeps one current table per thread: a Scope puts its table in and restores the previous one, so
 * nested scopes must end in reverse order.
 */
#include "comm/private_port_table.h"

#include "comm/qvlnk.h"

namespace {
thread_local TPrivatePortTable* t_current = nullptr;
}  // namespace

TPrivatePortTable::~TPrivatePortTable() {
    for (TQVLNK*& p : entries) {
        delete p;
        p = nullptr;
    }
}

TPrivatePortTable::Scope::Scope(TPrivatePortTable* table) : m_previous(t_current) { t_current = table; }

TPrivatePortTable::Scope::~Scope() { t_current = m_previous; }

TPrivatePortTable* TPrivatePortTable::Current() { return t_current; }
