#include "async_call.h"

#include <exception>
#include <new>

namespace qvnode {

AsyncCall::AsyncCall(Napi::Env env, Job job)
    : Napi::AsyncWorker(env, job.name),
      m_deferred(Napi::Promise::Deferred::New(env)),
      m_job(std::move(job)) {
    // The handle's object must outlive the call that uses its handle.
    if (!m_job.receiver.IsEmpty()) m_keep = Napi::Persistent(m_job.receiver);
    m_job.receiver = Napi::Object();
}

Napi::Promise AsyncCall::Start(Napi::Env env, Job job) { return (new AsyncCall(env, std::move(job)))->QueueCall(); }

Napi::Promise AsyncCall::QueueCall() {
    Napi::Promise promise = m_deferred.Promise();
    Queue();
    return promise;
}

void AsyncCall::Execute() {
    try {
        m_result = m_job.run();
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
    if (m_result != QVLNK_OK) m_reason = qvlnk_last_error(m_job.reasonOf);
}

void AsyncCall::OnOK() { Settle(); }

void AsyncCall::OnError(const Napi::Error& e) {
    if (m_job.finally) m_job.finally();
    m_deferred.Reject(e.Value());
}

void AsyncCall::Settle() {
    Napi::Env env = Env();
    Napi::HandleScope scope(env);
    if (m_job.finally) m_job.finally();
    if (m_result != QVLNK_OK) {
        m_deferred.Reject(ResultError(env, m_result, m_reason).Value());
        return;
    }
    try {
        m_deferred.Resolve(m_job.resolve ? m_job.resolve(env) : env.Undefined());
    } catch (const Napi::Error& e) {
        m_deferred.Reject(e.Value());
    }
}

}  // namespace qvnode
