// The library's records as JavaScript objects, with the names and values
// of `qvlnk ... --json`, and the words of its codes and kinds.
#pragma once
#include <napi.h>

#include "qvlnk.h"

namespace qvnode {

const char* ResultWord(qvlnk_result result);
const char* KindWord(int32_t kind);
const char* PhaseWord(int32_t phase);

Napi::Object StatusToJs(Napi::Env env, const qvlnk_printer_status& status);
// A confirmed send's outcome, with the field names of `qvlnk send --confirm --json`.
Napi::Object SendResultToJs(Napi::Env env, const qvlnk_send_result& result);
Napi::Object InfoToJs(Napi::Env env, const qvlnk_printer_info& info);
Napi::Object DiscoveredToJs(Napi::Env env, const qvlnk_discovered& printer);
Napi::Object PortToJs(Napi::Env env, const qvlnk_port& port);
Napi::Object ProgressToJs(Napi::Env env, const qvlnk_progress& progress, const std::string& fileName);
Napi::Object UpdateResultToJs(Napi::Env env, const qvlnk_update_result& result);

// A rejected call as an Error with `result` (the code), `code` (its word)
// and the library's reason as the message.
Napi::Error ResultError(Napi::Env env, qvlnk_result result, const std::string& reason);

}  // namespace qvnode
