// A firmware update on a worker thread: the writer's progress and
// messages reach the JavaScript callbacks through a thread-safe function.
// Progress is coalesced (the newest wins; it never goes back), messages are
// kept in order, so a slow loop never holds up the writer nor grows memory.
// A callback that throws cancels the run, whose promise then rejects with
// that exception.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "async_call.h"

namespace qvnode {

class UpdateWork : public AsyncCall {
public:
    struct Request {
        qvlnk_printer* printer = nullptr;
        std::vector<std::string> files;
        qvlnk_update_options options{};
        Napi::Function onProgress;  // may be empty
        Napi::Function onMessage;   // may be empty
        std::function<void()> finally;
    };

    static Napi::Promise Start(Napi::Env env, Napi::Object receiver, Request request);

    struct Events;  // shared with the thread-safe function's calls

private:
    UpdateWork(Napi::Env env, Napi::Object receiver, Request& request);
    void Settle() override;

    std::shared_ptr<Events> m_events;
    std::vector<std::string> m_files;
    qvlnk_update_result m_outcome{};
};

}  // namespace qvnode
