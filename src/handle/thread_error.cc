/*
 * Keeps two texts per thread, so these methods touch only the calling thread's strings and need no
 * lock.
 */
#include "handle/thread_error.h"

namespace {
thread_local std::string t_lastError;
thread_local std::string t_handed;
}  // namespace

void TThreadError::Set(const std::string& text) { t_lastError = text; }
void TThreadError::Clear() { t_lastError.clear(); }
const std::string& TThreadError::Get() { return t_lastError; }

const char* TThreadError::Hand(const std::string& text) {
    // Held apart from t_lastError, so a later Set or Clear leaves the returned pointer valid.
    t_handed = text;
    return t_handed.c_str();
}
