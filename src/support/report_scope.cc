/*
 * Keeps one receivers pointer per thread; nested scopes must end in reverse order, each restoring
 * the one before.
 */
#include "support/report_scope.h"

namespace {
thread_local const TReportScope::Receivers* t_receivers = nullptr;
}  // namespace

TReportScope::TReportScope(const Receivers* r) : m_previous(t_receivers) { t_receivers = r; }

TReportScope::~TReportScope() { t_receivers = m_previous; }

const TReportScope::Receivers* TReportScope::Current() { return t_receivers; }
