// One printer handle (qvlnk_printer) as a JavaScript object. Its blocking
// calls run on the handle's own thread (an update on a thread of its own),
// one at a time: the JavaScript side queues them, and a second one here is
// refused as busy, so no thread ever sits waiting for the handle's lock.
#pragma once
#include <napi.h>

#include <functional>
#include <memory>
#include <string>

#include "handle_worker.h"
#include "qvlnk.h"

namespace qvnode {

class HandleWrap : public Napi::ObjectWrap<HandleWrap> {
public:
    static Napi::Function Define(Napi::Env env);
    // The JavaScript object of a freshly opened handle; it owns the handle.
    static Napi::Object Wrap(Napi::Env env, qvlnk_printer* printer, const std::string& target);

    explicit HandleWrap(const Napi::CallbackInfo& info);
    ~HandleWrap() override;

private:
    Napi::Value Status(const Napi::CallbackInfo& info);
    Napi::Value Info(const Napi::CallbackInfo& info);
    Napi::Value Write(const Napi::CallbackInfo& info);
    Napi::Value SendConfirmed(const Napi::CallbackInfo& info);
    Napi::Value Update(const Napi::CallbackInfo& info);
    Napi::Value Cancel(const Napi::CallbackInfo& info);
    Napi::Value Close(const Napi::CallbackInfo& info);
    Napi::Value Kind(const Napi::CallbackInfo& info);
    Napi::Value Busy(const Napi::CallbackInfo& info);

    // A rejected promise when the handle is closed or busy; else marks it
    // busy and returns an empty value.
    Napi::Value Claim(Napi::Env env, const char* what);
    std::function<void()> Release();
    // Runs run on the handle's thread; the promise settles on the loop with
    // resolve's value, or with the call's failure and its reason.
    // reasonOf: where its failure's reason is read (null: the thread's own).
    Napi::Value Call(Napi::Env env, std::function<qvlnk_result()> run,
                     std::function<Napi::Value(Napi::Env)> resolve, const qvlnk_printer* reasonOf);

    qvlnk_printer* m_printer = nullptr;
    std::string m_target;
    bool m_busy = false;
    std::unique_ptr<HandleWorker> m_worker;
};

}  // namespace qvnode
