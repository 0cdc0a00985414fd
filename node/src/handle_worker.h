// The thread of one printer handle: its calls run there one after the
// other, and each call's end reaches the loop through a thread-safe
// function. A printer that does not answer holds up only its own thread,
// never Node's small worker pool (the application's files and lookups).
#pragma once
#include <napi.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qvnode {

class HandleWorker {
public:
    using Run = std::function<void()>;                 // on the handle's thread
    using Done = std::function<void(Napi::Env env)>;   // then on the loop

    explicit HandleWorker(Napi::Env env);
    ~HandleWorker();  // Stop()

    // Queues run; done follows on the loop. While calls are queued or
    // running, Node keeps running. False when the worker was stopped.
    bool Post(Run run, Done done);
    // On the loop: ends the thread once the call running returns (queued
    // ones are dropped: the handle has none when it stops).
    void Stop();

private:
    struct Job {
        Run run;
        Done done;
    };
    // Shared with the thread and with the ends queued on the loop, which
    // may still run after the worker is gone (while Node exits).
    struct Shared {
        Napi::Env env;
        Napi::ThreadSafeFunction tsfn;
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        bool stopping = false;
        int pending = 0;  // loop only: calls whose done has not run yet
        explicit Shared(Napi::Env e) : env(e) {}
    };
    static void Loop(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}  // namespace qvnode
