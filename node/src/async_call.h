// One blocking library call on a worker thread of Node's pool, answered
// through a promise: the loop never waits for a printer.
#pragma once
#include <napi.h>

#include <functional>
#include <string>

#include "qvlnk.h"
#include "records.h"

namespace qvnode {

class AsyncCall : public Napi::AsyncWorker {
public:
    // run: on the worker thread; its failure's reason is read there, from
    // reasonOf (the handle, or null for the thread's own). resolve: on the
    // loop once run returned QVLNK_OK. receiver is kept alive until then.
    using Run = std::function<qvlnk_result()>;
    using Resolve = std::function<Napi::Value(Napi::Env)>;

    // finally: on the loop, just before the promise settles.
    struct Job {
        const char* name = "qvlnk";
        Run run;
        Resolve resolve;
        const qvlnk_printer* reasonOf = nullptr;
        Napi::Object receiver;
        std::function<void()> finally;
    };

    static Napi::Promise Start(Napi::Env env, Job job);

private:
    AsyncCall(Napi::Env env, Job job);
    // Queues the call; it deletes itself once settled.
    Napi::Promise QueueCall();

    void Execute() override;
    void OnOK() override;
    void OnError(const Napi::Error& e) override;
    void Settle();

    Napi::Promise::Deferred m_deferred;
    Job m_job;
    Napi::ObjectReference m_keep;
    qvlnk_result m_result = QVLNK_ERR_INTERNAL;
    std::string m_reason;
};

}  // namespace qvnode
