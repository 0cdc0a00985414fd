#include "update_work.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qvnode {

namespace {

// Messages waiting for the loop; the writer's runs tell a few dozen.
constexpr size_t kMaxPendingMessages = 256;

}  // namespace

struct UpdateWork::Events {
    std::mutex mutex;
    qvlnk_progress progress{};
    std::string fileName;
    bool hasProgress = false;
    std::vector<std::string> messages;
    size_t droppedMessages = 0;
    bool posted = false;    // a drain is queued on the loop
    bool finished = false;  // the promise settled: late drains do nothing

    qvlnk_printer* printer = nullptr;
    Napi::ThreadSafeFunction tsfn;
    Napi::FunctionReference onProgress;
    Napi::FunctionReference onMessage;
    Napi::Reference<Napi::Value> thrown;  // the first exception of a callback

    void Post(const std::shared_ptr<Events>& self) {
        // Under mutex. One drain queued at a time: the queue stays at one.
        if (posted || finished) return;
        posted = true;
        std::weak_ptr<Events> weak = self;
        tsfn.NonBlockingCall([weak](Napi::Env env, Napi::Function) {
            if (auto events = weak.lock()) events->Drain(env);
        });
    }

    // On the loop: hands what came in to the callbacks.
    void Drain(Napi::Env env) {
        Napi::HandleScope scope(env);
        bool have = false;
        qvlnk_progress p{};
        std::string name;
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> lock(mutex);
            posted = false;
            if (finished) return;
            have = hasProgress;
            hasProgress = false;
            p = progress;
            name = fileName;
            lines.swap(messages);
            if (droppedMessages) {
                lines.push_back("(" + std::to_string(droppedMessages) + " more messages left out)");
                droppedMessages = 0;
            }
        }
        for (const std::string& line : lines) {
            if (!onMessage.IsEmpty()) Call(env, onMessage, Napi::String::New(env, line));
        }
        if (have && !onProgress.IsEmpty()) Call(env, onProgress, ProgressToJs(env, p, name));
    }

    void Call(Napi::Env env, Napi::FunctionReference& fn, Napi::Value arg) {
        if (!thrown.IsEmpty()) return;  // the run is being cancelled
        try {
            fn.Call(env.Undefined(), {arg});
        } catch (const Napi::Error& e) {
            thrown = Napi::Reference<Napi::Value>::New(e.Value(), 1);
            qvlnk_cancel(printer);  // never waits
        }
    }
};

namespace {

void QVLNK_CDECL OnProgress(const qvlnk_progress* p, void* user) {
    auto* self = static_cast<std::shared_ptr<UpdateWork::Events>*>(user);
    UpdateWork::Events& e = **self;
    std::lock_guard<std::mutex> lock(e.mutex);
    // The library's record may be older or newer than ours.
    qvlnk_progress copy{};
    std::memcpy(&copy, p, std::min<size_t>(p->size, sizeof copy));
    bool hasName = p->size >= offsetof(qvlnk_progress, file_name) + sizeof p->file_name;
    e.fileName = hasName && copy.file_name ? copy.file_name : "";
    copy.file_name = nullptr;
    e.progress = copy;
    e.hasProgress = true;
    e.Post(*self);
}

void QVLNK_CDECL OnMessage(const char* text, void* user) {
    auto* self = static_cast<std::shared_ptr<UpdateWork::Events>*>(user);
    UpdateWork::Events& e = **self;
    std::lock_guard<std::mutex> lock(e.mutex);
    if (e.messages.size() < kMaxPendingMessages) {
        e.messages.emplace_back(text ? text : "");
    } else {
        ++e.droppedMessages;
    }
    e.Post(*self);
}

}  // namespace

UpdateWork::UpdateWork(Napi::Env env, Napi::Object receiver, Request& request)
    : AsyncCall(env, Spec{"qvlnk.update", nullptr, nullptr, request.printer, receiver, std::move(request.finally)}),
      m_events(std::make_shared<Events>()),
      m_files(std::move(request.files)) {
    Events& e = *m_events;
    e.printer = request.printer;
    if (!request.onProgress.IsEmpty()) e.onProgress = Napi::Persistent(request.onProgress);
    if (!request.onMessage.IsEmpty()) e.onMessage = Napi::Persistent(request.onMessage);
    e.tsfn = Napi::ThreadSafeFunction::New(env, Napi::Function::New(env, [](const Napi::CallbackInfo&) {}),
                                           "qvlnk.update.progress", 0, 1);
    // The loop's reference would keep Node running while a run is idle in
    // the pool; the worker itself keeps the process alive while it runs.
    e.tsfn.Unref(env);
    qvlnk_update_result_init(&m_outcome);
    qvlnk_update_options options = request.options;
    auto* user = &m_events;  // lives as long as this worker
    m_spec.run = [this, options, user]() mutable {
        options.progress = &OnProgress;
        options.message = &OnMessage;
        options.user = user;
        std::vector<const char*> names;
        for (const std::string& f : m_files) names.push_back(f.c_str());
        return qvlnk_update(m_events->printer, names.data(), names.size(), &options, &m_outcome);
    };
}

Napi::Promise UpdateWork::Start(Napi::Env env, Napi::Object receiver, Request request) {
    return (new UpdateWork(env, receiver, request))->QueueCall();
}

void UpdateWork::Settle() {
    Napi::Env env = Env();
    Napi::HandleScope scope(env);
    // What is still waiting is delivered before the promise settles.
    m_events->Drain(env);
    {
        std::lock_guard<std::mutex> lock(m_events->mutex);
        m_events->finished = true;
    }
    m_events->tsfn.Release();
    if (m_spec.finally) m_spec.finally();
    Napi::Object outcome = UpdateResultToJs(env, m_outcome);
    if (!m_events->thrown.IsEmpty()) {
        Napi::Value thrown = m_events->thrown.Value();
        if (thrown.IsObject()) thrown.As<Napi::Object>().Set("update", outcome);
        m_deferred.Reject(thrown);
        return;
    }
    if (m_result != QVLNK_OK) {
        Napi::Error e = ResultError(env, m_result, m_reason);
        e.Set("update", outcome);
        m_deferred.Reject(e.Value());
        return;
    }
    m_deferred.Resolve(outcome);
}

}  // namespace qvnode
