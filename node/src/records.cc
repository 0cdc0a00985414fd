/*
 * Turns the C records of the qvlnk library into plain JavaScript objects, and its codes into
 * words. Text is read with a bound, optional numbers and flags come out as null when negative, and
 * a code without a word of its own gets a general one. No state is kept between calls, so the
 * converters may be called in whatever order. UpdateWork uses them on the loop's thread, where
 * JavaScript values have to be made.
 */
#include "records.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace qvnode {

namespace {

// A text member of a record, cut at its 00 or its size, whichever comes first.
template <size_t N>
Napi::String Text(Napi::Env env, const char (&member)[N]) {
    size_t n = 0;
    while (n < N && member[n]) ++n;
    // The length goes along because a member filled to its last byte has no 00: a char[8] holding
    // eight letters gives all eight, and looking further for a 00 would leave the array.
    return Napi::String::New(env, member, n);
}

// A negative value stands for unknown and becomes null, so that a script can tell it from a real
// zero: -1 gives null, 0 gives 0.
Napi::Value NumberOrNull(Napi::Env env, int32_t v) {
    return v < 0 ? env.Null() : Napi::Number::New(env, v);
}

// Three states in one int: negative gives null, 0 gives false, above 0 gives true. A plain v != 0
// would report unknown as true.
Napi::Value FlagOrNull(Napi::Env env, int32_t v) {
    return v < 0 ? env.Null() : Napi::Boolean::New(env, v != 0);
}

// Ready as qvlnk status says it: on line, cover shut, paper there, no
// error, not stopped. A library that decides it itself is taken at its word.
template <typename Status>
bool IsReady(const Status& s, bool anyError) {
    // The test depends on the template's type, so this also compiles against a qvlnk.h whose
    // record has no ready member; the branch then drops out.
    if constexpr (requires { s.ready; }) {
        // The header may know the member while the record at hand is shorter. It is read only when
        // size reaches past its last byte; otherwise the rule below decides.
        if (s.size >= offsetof(Status, ready) + sizeof(s.ready)) return s.ready != 0;
    }
    return s.online && !s.cover_open && !s.paper_end && !s.paper_end_stop && !anyError && !s.waiting_recovery;
}

}  // namespace

const char* ResultWord(qvlnk_result r) {
    switch (r) {
    case QVLNK_OK: return "ok";
    case QVLNK_ERR_INVALID_ARGUMENT: return "invalid_argument";
    case QVLNK_ERR_NOT_FOUND: return "not_found";
    case QVLNK_ERR_PERMISSION: return "permission";
    case QVLNK_ERR_BUSY: return "busy";
    case QVLNK_ERR_REFUSED: return "refused";
    case QVLNK_ERR_TIMEOUT: return "timeout";
    case QVLNK_ERR_DISCONNECTED: return "disconnected";
    case QVLNK_ERR_PROTOCOL: return "protocol";
    case QVLNK_ERR_IO: return "io";
    case QVLNK_ERR_CANCELLED: return "cancelled";
    case QVLNK_ERR_UNSUPPORTED: return "unsupported";
    case QVLNK_ERR_FIRMWARE: return "firmware";
    case QVLNK_ERR_NO_MEMORY: return "no_memory";
    case QVLNK_ERR_TOO_LONG: return "too_long";
    case QVLNK_ERR_FILE: return "file";
    case QVLNK_ERR_INTERNAL: return "internal";
    }
    // Reached by a value that has no case above, so the caller gets a usable word and not a null
    // pointer.
    return "failed";
}

// Takes the plain int32_t that the records hold. A value without a case becomes "none" and does
// not fail the whole record.
const char* KindWord(int32_t kind) {
    switch (kind) {
    case QVLNK_KIND_SERIAL: return "serial";
    case QVLNK_KIND_LPT: return "lpt";
    case QVLNK_KIND_USB: return "usb";
    case QVLNK_KIND_NET: return "net";
    case QVLNK_KIND_USBPRN: return "usbprn";
    case QVLNK_KIND_PH: return "ph";
    case QVLNK_KIND_LRS: return "lrs";
    case QVLNK_KIND_PH2: return "ph2";
    case QVLNK_KIND_LRS2: return "lrs2";
    default: return "none";
    }
}

const char* PhaseWord(int32_t phase) {
    switch (phase) {
    case QVLNK_PHASE_IDENTIFY: return "identify";
    case QVLNK_PHASE_WRITE: return "write";
    case QVLNK_PHASE_MODE_OUT: return "mode_out";
    case QVLNK_PHASE_RESTART: return "restart";
    case QVLNK_PHASE_DONE: return "done";
    default: return "unknown";
    }
}

Napi::Object StatusToJs(Napi::Env env, const qvlnk_printer_status& s) {
    Napi::Array errors = Napi::Array::New(env);
    auto error = [&](const char* word) { errors.Set(errors.Length(), word); };
    if (s.recoverable_error) error("recoverable");
    if (s.cutter_error) error("cutter");
    if (s.unrecoverable_error) error("unrecoverable");
    if (s.auto_recoverable_error) error("auto_recoverable");
    // The general flag adds a word only when no specific one did: cutter_error with error gives
    // just "cutter", error alone gives "unspecified". Either way the list is not empty, and
    // IsReady goes by that.
    if (s.error && errors.Length() == 0) error("unspecified");
    // Four bytes of two digits, three blanks and the closing 00: 4 x 2 + 3 + 1 = 12.
    char raw[12];
    std::snprintf(raw, sizeof raw, "%02X %02X %02X %02X", s.raw[0], s.raw[1], s.raw[2], s.raw[3]);
    Napi::Object o = Napi::Object::New(env);
    o.Set("ready", IsReady(s, errors.Length() != 0));
    o.Set("online", s.online != 0);
    o.Set("cover_open", s.cover_open != 0);
    // The end of the paper wins when both sensors report.
    o.Set("paper", s.paper_end ? "end" : s.paper_near_end ? "near_end" : "ok");
    o.Set("paper_end_stop", s.paper_end_stop != 0);
    o.Set("drawer_high", s.drawer_high != 0);
    o.Set("feed_button", s.feed_button != 0);
    o.Set("feeding_by_button", s.feeding_by_button != 0);
    o.Set("waiting_recovery", s.waiting_recovery != 0);
    o.Set("errors", errors);
    o.Set("raw", raw);
    return o;
}

Napi::Object InfoToJs(Napi::Env env, const qvlnk_printer_info& info) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("kind", KindWord(info.kind));
    o.Set("printer_name", Text(env, info.printer_name));
    o.Set("main_version", Text(env, info.main_version));
    o.Set("serial_number", Text(env, info.serial_number));
    o.Set("language", Text(env, info.language));
    o.Set("printer_id", NumberOrNull(env, info.printer_id));
    o.Set("extended_id", NumberOrNull(env, info.extended_id));
    o.Set("type_id", NumberOrNull(env, info.type_id));
    o.Set("version_id", NumberOrNull(env, info.version_id));
    // The interface's own fields sit in a nested object, which keeps its serial and versions apart
    // from the printer's.
    Napi::Object i = Napi::Object::New(env);
    i.Set("product", Text(env, info.interface_product));
    i.Set("name", Text(env, info.interface_name));
    i.Set("hard_version", Text(env, info.interface_hard_version));
    i.Set("soft_version", Text(env, info.interface_soft_version));
    i.Set("serial", Text(env, info.interface_serial));
    i.Set("mac_address", Text(env, info.mac_address));
    i.Set("extended_flow", FlagOrNull(env, info.extended_flow));
    o.Set("interface", i);
    return o;
}

Napi::Object DiscoveredToJs(Napi::Env env, const qvlnk_discovered& p) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("target", Text(env, p.target));
    o.Set("address", Text(env, p.address));
    o.Set("mac_address", Text(env, p.mac_address));
    o.Set("product", Text(env, p.product));
    o.Set("hard_version", Text(env, p.hard_version));
    o.Set("soft_version", Text(env, p.soft_version));
    // An unknown in_use shows as null, not as false, so a script does not take the printer for
    // free.
    o.Set("in_use", FlagOrNull(env, p.in_use));
    return o;
}

Napi::Object PortToJs(Napi::Env env, const qvlnk_port& p) {
    // The USB ids count for these two kinds only. Other ports get null whatever the record holds,
    // so a field left at 0 is not shown as id 0.
    bool usb = p.kind == QVLNK_KIND_USB || p.kind == QVLNK_KIND_USBPRN;
    Napi::Object o = Napi::Object::New(env);
    o.Set("target", Text(env, p.target));
    o.Set("kind", KindWord(p.kind));
    o.Set("name", Text(env, p.name));
    o.Set("path", Text(env, p.path));
    o.Set("description", Text(env, p.description));
    o.Set("usb_vendor_id", usb ? NumberOrNull(env, p.usb_vendor_id) : env.Null());
    o.Set("usb_product_id", usb ? NumberOrNull(env, p.usb_product_id) : env.Null());
    return o;
}

// fileName comes separately because UpdateWork copies the name during the library's callback and
// clears the pointer in the record it keeps. p.file_name must not be used here.
Napi::Object ProgressToJs(Napi::Env env, const qvlnk_progress& p, const std::string& fileName) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("phase", PhaseWord(p.phase));
    o.Set("file_index", p.file_index);
    o.Set("file_count", p.file_count);
    o.Set("file_name", fileName);
    // A JavaScript number is a double, which holds whole byte counts exactly up to 2^53.
    o.Set("bytes_done", static_cast<double>(p.bytes_done));
    o.Set("bytes_total", static_cast<double>(p.bytes_total));
    o.Set("permille", p.permille);
    o.Set("percent", p.percent);
    return o;
}

// Serves failed runs too: UpdateWork::Settle puts this object on the error as `update`, so a
// script still sees the file counts.
Napi::Object UpdateResultToJs(Napi::Env env, const qvlnk_update_result& r) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("writer_code", r.code);
    o.Set("writer_message", Text(env, r.message));
    o.Set("files_written", NumberOrNull(env, r.files_written));
    o.Set("files_skipped", NumberOrNull(env, r.files_skipped));
    return o;
}

// An empty reason falls back to the library's general text for the code. The Error is returned,
// not thrown, as Settle rejects a promise with it while Start throws it.
Napi::Error ResultError(Napi::Env env, qvlnk_result result, const std::string& reason) {
    Napi::Error e = Napi::Error::New(env, reason.empty() ? qvlnk_strerror(result) : reason);
    e.Set("result", Napi::Number::New(env, result));
    e.Set("code", Napi::String::New(env, ResultWord(result)));
    return e;
}

Napi::Object SendResultToJs(Napi::Env env, const qvlnk_send_result& r) {
    static const char* const kOutcomes[] = {"printed", "held", "unknown"};
    static const char* const kHolds[] = {nullptr, "paper_end", "cover_open", "error", "off_line"};
    Napi::Object o = Napi::Object::New(env);
    // The range is checked before the table is read: 0 to 2 pick a word, and a value outside, such
    // as 3, is reported as "unknown".
    o.Set("outcome", r.outcome >= 0 && r.outcome <= 2 ? kOutcomes[r.outcome] : "unknown");
    // 0 and values outside 1 to 4 end as null, while 2 gives "cover_open". Slot 0 of the table
    // only keeps the numbers aligned with the words.
    const char* hold = r.hold_reason > 0 && r.hold_reason <= 4 ? kHolds[r.hold_reason] : nullptr;
    o.Set("hold_reason", hold ? Napi::Value(Napi::String::New(env, hold)) : env.Null());
    o.Set("reason", Napi::String::New(env, r.reason));
    o.Set("bytes_written", Napi::Number::New(env, static_cast<double>(r.bytes_written)));
    o.Set("bound_ms", Napi::Number::New(env, r.bound_ms));
    o.Set("waited_ms", Napi::Number::New(env, r.waited_ms));
    return o;
}

}  // namespace qvnode
