// One printer handle (qvlnk_printer) as a JavaScript object. Every
// blocking call runs on Node's worker pool; one call at a time per handle
// (the JavaScript side queues them; a second one here is refused as busy,
// so no pool thread ever sits waiting for the handle's lock).
#pragma once
#include <napi.h>

#include <string>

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
    Napi::Value Update(const Napi::CallbackInfo& info);
    Napi::Value Cancel(const Napi::CallbackInfo& info);
    Napi::Value Close(const Napi::CallbackInfo& info);
    Napi::Value Kind(const Napi::CallbackInfo& info);
    Napi::Value Busy(const Napi::CallbackInfo& info);

    // A rejected promise when the handle is closed or busy; else marks it
    // busy and returns an empty value.
    Napi::Value Claim(Napi::Env env, const char* what);
    std::function<void()> Release();

    qvlnk_printer* m_printer = nullptr;
    std::string m_target;
    bool m_busy = false;
};

}  // namespace qvnode
