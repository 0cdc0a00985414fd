// A firmware update on a thread of its own (a run takes minutes; Node's
// small worker pool stays free for the application's files and lookups).
// The writer's progress and messages, and the end of the run, reach the
// loop through one thread-safe function. Progress is coalesced (the newest
// wins; it never goes back), messages are kept in order, so a slow loop
// never holds up the writer nor grows memory. A callback that throws
// cancels the run, whose promise then rejects with that exception.
#pragma once
#include <napi.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvlnk.h"

namespace qvnode {

class UpdateWork {
public:
    struct Request {
        qvlnk_printer* printer = nullptr;
        std::vector<std::string> files;
        qvlnk_update_options options{};
        Napi::Function onProgress;  // may be empty
        Napi::Function onMessage;   // may be empty
        std::function<void()> finally;  // on the loop, before the promise settles
    };

    // receiver (the handle's object) is kept alive until the run ended.
    static Napi::Promise Start(Napi::Env env, Napi::Object receiver, Request request);

    struct State;
};

}  // namespace qvnode
