#include "handle_worker.h"

namespace qvnode {

HandleWorker::HandleWorker(Napi::Env env) : m_shared(std::make_shared<Shared>(env)) {
    m_shared->tsfn = Napi::ThreadSafeFunction::New(
        env, Napi::Function::New(env, [](const Napi::CallbackInfo&) {}), "qvlnk.handle", 0, 1);
    m_shared->tsfn.Unref(env);  // an idle handle does not keep Node running
    m_thread = std::thread(&HandleWorker::Loop, m_shared);
}

HandleWorker::~HandleWorker() { Stop(); }

bool HandleWorker::Post(Run run, Done done) {
    Shared& s = *m_shared;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping) return false;
        s.jobs.push_back({std::move(run), std::move(done)});
    }
    if (s.pending++ == 0) s.tsfn.Ref(s.env);
    s.wake.notify_one();
    return true;
}

void HandleWorker::Stop() {
    Shared& s = *m_shared;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping) return;
        s.stopping = true;
        s.jobs.clear();
    }
    s.wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    s.tsfn.Release();
}

void HandleWorker::Loop(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.wake.wait(lock, [&s] { return s.stopping || !s.jobs.empty(); });
            if (s.stopping) return;
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
        }
        job.run();
        // done runs on the loop; when Node is exiting the call is refused
        // and done is dropped with it.
        s.tsfn.BlockingCall([shared, done = std::move(job.done)](Napi::Env env, Napi::Function) {
            Shared& t = *shared;
            bool stopped;
            {
                std::lock_guard<std::mutex> lock(t.mutex);
                stopped = t.stopping;
            }
            if (--t.pending == 0 && !stopped) t.tsfn.Unref(env);
            done(env);
        });
    }
}

}  // namespace qvnode
