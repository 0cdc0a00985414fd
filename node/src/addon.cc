// The addon's module: open, discovery, the port list and the checks that
// need no handle. Node-API only, so one build serves every Node from 18 on.
#include <napi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "async_call.h"
#include "handle_wrap.h"
#include "records.h"

namespace qvnode {

namespace {

int32_t OptionMs(Napi::Object o, const char* name, int32_t fallback) {
    Napi::Value v = o.Get(name);
    if (v.IsUndefined() || v.IsNull()) return fallback;
    if (!v.IsNumber()) throw Napi::TypeError::New(o.Env(), std::string("open: ") + name + " must be milliseconds");
    return v.As<Napi::Number>().Int32Value();
}

// open(target, {timeout, writeTimeout, openTimeout}) -> Promise<Handle>
Napi::Value Open(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsString()) throw Napi::TypeError::New(env, "open: the target must be a string");
    std::string target = info[0].As<Napi::String>().Utf8Value();
    auto options = std::make_shared<qvlnk_options>();
    qvlnk_options_init(options.get());
    if (info.Length() > 1 && info[1].IsObject()) {
        Napi::Object o = info[1].As<Napi::Object>();
        options->timeout_ms = OptionMs(o, "timeout", options->timeout_ms);
        options->write_timeout_ms = OptionMs(o, "writeTimeout", options->write_timeout_ms);
        options->open_timeout_ms = OptionMs(o, "openTimeout", options->open_timeout_ms);
    }
    auto printer = std::make_shared<qvlnk_printer*>(nullptr);
    return AsyncCall::Start(
        env, {"qvlnk.open", [target, options, printer] { return qvlnk_open(target.c_str(), options.get(), printer.get()); },
              [target, printer](Napi::Env e) -> Napi::Value {
                  qvlnk_printer* p = *printer;
                  *printer = nullptr;
                  try {
                      return HandleWrap::Wrap(e, p, target);
                  } catch (...) {
                      qvlnk_close(p);
                      throw;
                  }
              },
              nullptr, Napi::Object(), nullptr});
}

// discover(timeoutMs) -> Promise<object[]>
Napi::Value Discover(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    int32_t timeout = info.Length() > 0 && info[0].IsNumber() ? info[0].As<Napi::Number>().Int32Value() : -1;
    auto found = std::make_shared<std::vector<qvlnk_discovered>>();
    auto run = [timeout, found] {
        auto collect = [](const qvlnk_discovered* p, void* user) -> int {
            qvlnk_discovered copy{};
            std::memcpy(&copy, p, std::min<size_t>(p->size, sizeof copy));
            static_cast<std::vector<qvlnk_discovered>*>(user)->push_back(copy);
            return 0;
        };
        return qvlnk_discover(timeout, collect, found.get(), nullptr);
    };
    return AsyncCall::Start(env, {"qvlnk.discover", run,
                                  [found](Napi::Env e) -> Napi::Value {
                                      Napi::Array list = Napi::Array::New(e, found->size());
                                      for (size_t i = 0; i < found->size(); ++i) list.Set(i, DiscoveredToJs(e, (*found)[i]));
                                      return list;
                                  },
                                  nullptr, Napi::Object(), nullptr});
}

// ports() -> Promise<object[]>
Napi::Value Ports(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    auto found = std::make_shared<std::vector<qvlnk_port>>();
    auto run = [found] {
        auto collect = [](const qvlnk_port* p, void* user) -> int {
            qvlnk_port copy{};
            std::memcpy(&copy, p, std::min<size_t>(p->size, sizeof copy));
            static_cast<std::vector<qvlnk_port>*>(user)->push_back(copy);
            return 0;
        };
        return qvlnk_list_ports(collect, found.get(), nullptr);
    };
    return AsyncCall::Start(env, {"qvlnk.ports", run,
                                  [found](Napi::Env e) -> Napi::Value {
                                      Napi::Array list = Napi::Array::New(e, found->size());
                                      for (size_t i = 0; i < found->size(); ++i) list.Set(i, PortToJs(e, (*found)[i]));
                                      return list;
                                  },
                                  nullptr, Napi::Object(), nullptr});
}

// checkTarget(target) -> kind word; throws the library's refusal. Parses
// only, opens nothing: fine on the loop.
Napi::Value CheckTarget(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 1 || !info[0].IsString()) throw Napi::TypeError::New(env, "checkTarget: the target must be a string");
    std::string target = info[0].As<Napi::String>().Utf8Value();
    int32_t kind = QVLNK_KIND_NONE;
    qvlnk_result r = qvlnk_check_target(target.c_str(), &kind);
    if (r != QVLNK_OK) throw ResultError(env, r, qvlnk_last_error(nullptr));
    return Napi::String::New(env, KindWord(kind));
}

Napi::Value Version(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), qvlnk_version()); }

}  // namespace

Napi::Object Init(Napi::Env env, Napi::Object exports) {
    Napi::Function handle = HandleWrap::Define(env);
    env.SetInstanceData(new Napi::FunctionReference(Napi::Persistent(handle)));
    exports.Set("Handle", handle);
    exports.Set("open", Napi::Function::New<Open>(env, "open"));
    exports.Set("discover", Napi::Function::New<Discover>(env, "discover"));
    exports.Set("ports", Napi::Function::New<Ports>(env, "ports"));
    exports.Set("checkTarget", Napi::Function::New<CheckTarget>(env, "checkTarget"));
    exports.Set("version", Napi::Function::New<Version>(env, "version"));
    return exports;
}

}  // namespace qvnode

namespace {
Napi::Object InitModule(Napi::Env env, Napi::Object exports) { return qvnode::Init(env, exports); }
}  // namespace

NODE_API_MODULE(qvlnk, InitModule)
