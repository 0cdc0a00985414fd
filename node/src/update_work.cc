#include "update_work.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "records.h"

namespace qvnode {

namespace {

// Messages waiting for the loop; the writer's runs tell a few dozen.
constexpr size_t kMaxPendingMessages = 256;

}  // namespace

// Made and destroyed on the loop's thread (its JavaScript references must
// be); the run's thread reaches it only through the callbacks below.
struct UpdateWork::State {
    // Filled on the loop before the thread starts; read by the thread.
    qvlnk_printer* printer = nullptr;
    std::vector<std::string> files;
    qvlnk_update_options options{};

    // Written by the thread before it posts the end.
    qvlnk_update_result outcome{};
    qvlnk_result result = QVLNK_ERR_INTERNAL;
    std::string reason;

    std::mutex mutex;  // guards what follows, up to the loop-only members
    qvlnk_progress progress{};
    std::string fileName;
    bool hasProgress = false;
    std::vector<std::string> messages;
    size_t droppedMessages = 0;
    bool posted = false;  // a drain is queued on the loop

    // Loop only.
    Napi::ThreadSafeFunction tsfn;
    Napi::Promise::Deferred deferred;
    Napi::ObjectReference receiver;
    Napi::FunctionReference onProgress;
    Napi::FunctionReference onMessage;
    Napi::Reference<Napi::Value> thrown;  // the first exception of a callback
    std::function<void()> finally;

    explicit State(Napi::Env env) : deferred(Napi::Promise::Deferred::New(env)) {}

    // Under mutex, on the run's thread. One drain queued at a time.
    void Post(State* self) {
        if (posted) return;
        posted = true;
        tsfn.NonBlockingCall([self](Napi::Env env, Napi::Function) { self->Drain(env); });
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

    // On the loop, once the thread ended its run: what is still waiting is
    // delivered, then the promise settles.
    void Settle(Napi::Env env) {
        Napi::HandleScope scope(env);
        Drain(env);
        if (finally) finally();
        Napi::Object update = UpdateResultToJs(env, outcome);
        if (!thrown.IsEmpty()) {
            Napi::Value e = thrown.Value();
            if (e.IsObject()) e.As<Napi::Object>().Set("update", update);
            deferred.Reject(e);
        } else if (result != QVLNK_OK) {
            Napi::Error e = ResultError(env, result, reason);
            e.Set("update", update);
            deferred.Reject(e.Value());
        } else {
            deferred.Resolve(update);
        }
    }
};

namespace {

void QVLNK_CDECL OnProgress(const qvlnk_progress* p, void* user) {
    auto* s = static_cast<UpdateWork::State*>(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    // The library's record may be older or newer than ours.
    qvlnk_progress copy{};
    std::memcpy(&copy, p, std::min<size_t>(p->size, sizeof copy));
    bool hasName = p->size >= offsetof(qvlnk_progress, file_name) + sizeof p->file_name;
    s->fileName = hasName && copy.file_name ? copy.file_name : "";
    copy.file_name = nullptr;
    s->progress = copy;
    s->hasProgress = true;
    s->Post(s);
}

void QVLNK_CDECL OnMessage(const char* text, void* user) {
    auto* s = static_cast<UpdateWork::State*>(user);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->messages.size() < kMaxPendingMessages) {
        s->messages.emplace_back(text ? text : "");
    } else {
        ++s->droppedMessages;
    }
    s->Post(s);
}

// The run's thread. The state is freed by the last call it posts, on the
// loop; nothing here touches it after that post.
void Run(UpdateWork::State* s) {
    qvlnk_update_options options = s->options;
    options.progress = &OnProgress;
    options.message = &OnMessage;
    options.user = s;
    std::vector<const char*> names;
    for (const std::string& f : s->files) names.push_back(f.c_str());
    s->result = qvlnk_update(s->printer, names.data(), names.size(), &options, &s->outcome);
    if (s->result != QVLNK_OK) s->reason = qvlnk_last_error(s->printer);
    Napi::ThreadSafeFunction tsfn = s->tsfn;
    // Queued after every drain this thread posted, so it runs last.
    // Should Node be exiting, the call is refused: the state then stays
    // behind rather than be freed off the loop.
    tsfn.BlockingCall([s](Napi::Env env, Napi::Function) {
        s->Settle(env);
        delete s;
    });
    tsfn.Release();
}

}  // namespace

Napi::Promise UpdateWork::Start(Napi::Env env, Napi::Object receiver, Request request) {
    auto state = std::make_unique<State>(env);
    State* s = state.get();
    s->printer = request.printer;
    s->files = std::move(request.files);
    s->options = request.options;
    s->finally = std::move(request.finally);
    qvlnk_update_result_init(&s->outcome);
    s->receiver = Napi::Persistent(receiver);
    if (!request.onProgress.IsEmpty()) s->onProgress = Napi::Persistent(request.onProgress);
    if (!request.onMessage.IsEmpty()) s->onMessage = Napi::Persistent(request.onMessage);
    // Referenced: Node keeps running while an update runs.
    s->tsfn = Napi::ThreadSafeFunction::New(env, Napi::Function::New(env, [](const Napi::CallbackInfo&) {}),
                                            "qvlnk.update", 0, 1);
    Napi::Promise promise = s->deferred.Promise();
    try {
        std::thread(Run, s).detach();
    } catch (const std::system_error& e) {
        s->tsfn.Release();
        if (s->finally) s->finally();
        throw ResultError(env, QVLNK_ERR_NO_MEMORY, std::string("cannot start the update's thread: ") + e.what());
    }
    state.release();  // freed on the loop when the run ends
    return promise;
}

}  // namespace qvnode
