#include "async_call.h"

#include <exception>
#include <new>

namespace qvnode {

AsyncCall::AsyncCall(Napi::Env env, Spec spec)
    : Napi::AsyncWorker(env, spec.name),
      m_deferred(Napi::Promise::Deferred::New(env)),
      m_spec(std::move(spec)) {
    // The handle's object must outlive the call that uses its handle.
    if (!m_spec.receiver.IsEmpty()) m_keep = Napi::Persistent(m_spec.receiver);
    m_spec.receiver = Napi::Object();
}

Napi::Promise AsyncCall::Start(Napi::Env env, Spec spec) { return (new AsyncCall(env, std::move(spec)))->QueueCall(); }

Napi::Promise AsyncCall::QueueCall() {
    Napi::Promise promise = m_deferred.Promise();
    Queue();
    return promise;
}

void AsyncCall::Execute() {
    try {
        m_result = m_spec.run();
    } catch (const std::bad_alloc&) {
        m_result = QVLNK_ERR_NO_MEMORY;
        m_reason = "out of memory";
        return;
    } catch (const std::exception& e) {
        m_result = QVLNK_ERR_INTERNAL;
        m_reason = e.what();
        return;
    }
    // The reason belongs to this thread (or the handle) and to this call:
    // read it here, before another call replaces it.
    if (m_result != QVLNK_OK) m_reason = qvlnk_last_error(m_spec.reasonOf);
}

void AsyncCall::OnOK() { Settle(); }

void AsyncCall::OnError(const Napi::Error& e) {
    if (m_spec.finally) m_spec.finally();
    m_deferred.Reject(e.Value());
}

void AsyncCall::Settle() {
    Napi::Env env = Env();
    Napi::HandleScope scope(env);
    if (m_spec.finally) m_spec.finally();
    if (m_result != QVLNK_OK) {
        m_deferred.Reject(ResultError(env, m_result, m_reason).Value());
        return;
    }
    try {
        m_deferred.Resolve(m_spec.resolve ? m_spec.resolve(env) : env.Undefined());
    } catch (const Napi::Error& e) {
        m_deferred.Reject(e.Value());
    }
}

}  // namespace qvnode
