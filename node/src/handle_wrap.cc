#include "handle_wrap.h"

#include <memory>
#include <vector>

#include "records.h"
#include "update_work.h"

namespace qvnode {

namespace {

Napi::Promise Rejected(Napi::Env env, qvlnk_result result, const std::string& reason) {
    auto deferred = Napi::Promise::Deferred::New(env);
    deferred.Reject(ResultError(env, result, reason).Value());
    return deferred.Promise();
}

int32_t TimeoutArg(const Napi::CallbackInfo& info, size_t i) {
    if (info.Length() <= i || info[i].IsUndefined() || info[i].IsNull()) return QVLNK_TIMEOUT_DEFAULT;
    return info[i].As<Napi::Number>().Int32Value();
}

int32_t Flag(Napi::Object o, const char* name, int32_t fallback) {
    Napi::Value v = o.Get(name);
    return v.IsUndefined() ? fallback : (v.ToBoolean().Value() ? 1 : 0);
}

}  // namespace

Napi::Function HandleWrap::Define(Napi::Env env) {
    return DefineClass(env, "Handle",
                       {InstanceMethod<&HandleWrap::Status>("status"), InstanceMethod<&HandleWrap::Info>("info"),
                        InstanceMethod<&HandleWrap::Write>("write"),
                        InstanceMethod<&HandleWrap::SendConfirmed>("sendConfirmed"),
                        InstanceMethod<&HandleWrap::Update>("update"),
                        InstanceMethod<&HandleWrap::Cancel>("cancel"), InstanceMethod<&HandleWrap::Close>("close"),
                        InstanceMethod<&HandleWrap::Kind>("kind"), InstanceMethod<&HandleWrap::Busy>("busy")});
}

Napi::Object HandleWrap::Wrap(Napi::Env env, qvlnk_printer* printer, const std::string& target) {
    auto* constructor = env.GetInstanceData<Napi::FunctionReference>();
    return constructor->New({Napi::External<qvlnk_printer>::New(env, printer), Napi::String::New(env, target)});
}

HandleWrap::HandleWrap(const Napi::CallbackInfo& info) : Napi::ObjectWrap<HandleWrap>(info) {
    if (info.Length() < 2 || !info[0].IsExternal()) {
        throw Napi::TypeError::New(info.Env(), "a printer handle comes from qvlnk.open()");
    }
    m_printer = info[0].As<Napi::External<qvlnk_printer>>().Data();
    m_target = info[1].As<Napi::String>().Utf8Value();
    m_worker = std::make_unique<HandleWorker>(info.Env());
}

HandleWrap::~HandleWrap() {
    // Collected without close(), or Node exits: a call still running (only
    // when Node exits) is cancelled and waited for, then the port closed.
    if (m_printer) qvlnk_cancel(m_printer);
    m_worker->Stop();
    if (m_printer) qvlnk_close(m_printer);
}

Napi::Value HandleWrap::Claim(Napi::Env env, const char* what) {
    if (!m_printer) {
        return Rejected(env, QVLNK_ERR_INVALID_ARGUMENT, "cannot " + std::string(what) + ": the printer " +
                                                           m_target + " is closed");
    }
    if (m_busy) {
        return Rejected(env, QVLNK_ERR_BUSY, "cannot " + std::string(what) + ": the printer " + m_target +
                                                 " is busy with another call");
    }
    m_busy = true;
    return Napi::Value();
}

std::function<void()> HandleWrap::Release() {
    return [this] { m_busy = false; };
}

Napi::Value HandleWrap::Call(Napi::Env env, std::function<qvlnk_result()> run,
                             std::function<Napi::Value(Napi::Env)> resolve, const qvlnk_printer* reasonOf) {
    struct Outcome {
        qvlnk_result result = QVLNK_ERR_INTERNAL;
        std::string reason;
    };
    auto outcome = std::make_shared<Outcome>();
    auto deferred = Napi::Promise::Deferred::New(env);
    const qvlnk_printer* printer = reasonOf;
    Ref();  // the object, and so its handle, lives until the call ended
    bool posted = m_worker->Post(
        [outcome, run = std::move(run), printer] {
            outcome->result = run();
            // The reason of this call, read before another call replaces it.
            if (outcome->result != QVLNK_OK) outcome->reason = qvlnk_last_error(printer);
        },
        [this, outcome, deferred, resolve = std::move(resolve)](Napi::Env e) {
            Napi::HandleScope scope(e);
            m_busy = false;
            Unref();
            if (outcome->result != QVLNK_OK) {
                deferred.Reject(ResultError(e, outcome->result, outcome->reason).Value());
                return;
            }
            try {
                deferred.Resolve(resolve ? resolve(e) : e.Undefined());
            } catch (const Napi::Error& error) {
                deferred.Reject(error.Value());
            }
        });
    if (!posted) {
        m_busy = false;
        Unref();
        deferred.Reject(ResultError(env, QVLNK_ERR_INVALID_ARGUMENT, "the printer " + m_target + " is closed").Value());
    }
    return deferred.Promise();
}

Napi::Value HandleWrap::Status(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (Napi::Value refused = Claim(env, "read the status"); !refused.IsEmpty()) return refused;
    auto status = std::make_shared<qvlnk_printer_status>();
    qvlnk_printer_status_init(status.get());
    qvlnk_printer* printer = m_printer;
    return Call(env, [printer, status] { return qvlnk_status(printer, status.get()); },
                [status](Napi::Env e) -> Napi::Value { return StatusToJs(e, *status); }, printer);
}

Napi::Value HandleWrap::Info(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (Napi::Value refused = Claim(env, "read the printer's identity"); !refused.IsEmpty()) return refused;
    auto record = std::make_shared<qvlnk_printer_info>();
    qvlnk_printer_info_init(record.get());
    qvlnk_printer* printer = m_printer;
    return Call(env, [printer, record] { return qvlnk_info(printer, record.get()); },
                [record](Napi::Env e) -> Napi::Value { return InfoToJs(e, *record); }, printer);
}

Napi::Value HandleWrap::Write(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    napi_typedarray_type type = napi_int8_array;
    if (info.Length() < 1 || !info[0].IsTypedArray() ||
        napi_get_typedarray_info(env, info[0], &type, nullptr, nullptr, nullptr, nullptr) != napi_ok ||
        type != napi_uint8_array) {
        throw Napi::TypeError::New(env, "write: data must be a Buffer or Uint8Array");
    }
    Napi::Uint8Array bytes = info[0].As<Napi::Uint8Array>();
    int32_t timeout = TimeoutArg(info, 1);
    if (Napi::Value refused = Claim(env, "write"); !refused.IsEmpty()) return refused;
    // A copy: the caller may change or free its buffer while the write runs.
    auto data = std::make_shared<std::vector<uint8_t>>(bytes.Data(), bytes.Data() + bytes.ByteLength());
    qvlnk_printer* printer = m_printer;
    return Call(env, [printer, data, timeout] { return qvlnk_write(printer, data->data(), data->size(), timeout); },
                [data](Napi::Env e) -> Napi::Value { return Napi::Number::New(e, static_cast<double>(data->size())); },
                printer);
}

// sendConfirmed(data, boundMs): resolves with the outcome, whatever it is
// (printed, held, unknown); the JS side turns held and unknown into errors.
Napi::Value HandleWrap::SendConfirmed(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    napi_typedarray_type type = napi_int8_array;
    if (info.Length() < 1 || !info[0].IsTypedArray() ||
        napi_get_typedarray_info(env, info[0], &type, nullptr, nullptr, nullptr, nullptr) != napi_ok ||
        type != napi_uint8_array) {
        throw Napi::TypeError::New(env, "send: data must be a Buffer or Uint8Array");
    }
    Napi::Uint8Array bytes = info[0].As<Napi::Uint8Array>();
    int32_t bound = info.Length() > 1 && info[1].IsNumber() ? info[1].As<Napi::Number>().Int32Value() : 0;
    if (Napi::Value refused = Claim(env, "send"); !refused.IsEmpty()) return refused;
    auto data = std::make_shared<std::vector<uint8_t>>(bytes.Data(), bytes.Data() + bytes.ByteLength());
    auto result = std::make_shared<qvlnk_send_result>();
    qvlnk_send_result_init(result.get());
    qvlnk_printer* printer = m_printer;
    return Call(env,
                [printer, data, bound, result] {
                    return qvlnk_send_confirmed(printer, data->data(), data->size(), bound, result.get());
                },
                [result](Napi::Env e) -> Napi::Value { return SendResultToJs(e, *result); }, printer);
}

// update(files: string[], options: object, onProgress?, onMessage?)
Napi::Value HandleWrap::Update(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (info.Length() < 2 || !info[0].IsArray() || !info[1].IsObject()) {
        throw Napi::TypeError::New(env, "update: files must be an array of paths");
    }
    UpdateWork::Request request;
    Napi::Array files = info[0].As<Napi::Array>();
    for (uint32_t i = 0; i < files.Length(); ++i) {
        Napi::Value f = files.Get(i);
        if (!f.IsString()) throw Napi::TypeError::New(env, "update: files must be an array of paths");
        request.files.push_back(f.As<Napi::String>().Utf8Value());
    }
    Napi::Object o = info[1].As<Napi::Object>();
    qvlnk_update_options_init(&request.options);
    request.options.write_all = Flag(o, "writeAll", request.options.write_all);
    request.options.normal_file = Flag(o, "normalFile", request.options.normal_file);
    request.options.check_info03 = Flag(o, "checkInfo03", request.options.check_info03);
    request.options.check_printer_id = Flag(o, "checkPrinterId", request.options.check_printer_id);
    request.options.high_speed = Flag(o, "highSpeed", request.options.high_speed);
    request.options.negotiation = Flag(o, "negotiation", request.options.negotiation);
    if (info.Length() > 2 && info[2].IsFunction()) request.onProgress = info[2].As<Napi::Function>();
    if (info.Length() > 3 && info[3].IsFunction()) request.onMessage = info[3].As<Napi::Function>();
    if (Napi::Value refused = Claim(env, "update"); !refused.IsEmpty()) return refused;
    request.printer = m_printer;
    request.finally = Release();
    return UpdateWork::Start(env, Value(), std::move(request));
}

Napi::Value HandleWrap::Cancel(const Napi::CallbackInfo& info) {
    // Never waits: safe on the loop.
    if (m_printer) qvlnk_cancel(m_printer);
    return info.Env().Undefined();
}

Napi::Value HandleWrap::Close(const Napi::CallbackInfo& info) {
    Napi::Env env = info.Env();
    if (!m_printer) {  // closing twice is no fault
        auto done = Napi::Promise::Deferred::New(env);
        done.Resolve(env.Undefined());
        return done.Promise();
    }
    if (m_busy) {
        return Rejected(env, QVLNK_ERR_BUSY, "cannot close " + m_target + " while a call runs on it");
    }
    m_busy = true;
    qvlnk_printer* printer = m_printer;
    Napi::Value done = Call(env, [printer] { return qvlnk_close(printer); },
                            [this](Napi::Env e) -> Napi::Value {
                                m_worker->Stop();  // its last call
                                return e.Undefined();
                            },
                            nullptr);  // the handle is gone once closed
    m_printer = nullptr;  // no call starts from here on
    return done;
}

Napi::Value HandleWrap::Kind(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(), KindWord(m_printer ? qvlnk_kind(m_printer) : QVLNK_KIND_NONE));
}

Napi::Value HandleWrap::Busy(const Napi::CallbackInfo& info) { return Napi::Boolean::New(info.Env(), m_busy); }

}  // namespace qvnode
