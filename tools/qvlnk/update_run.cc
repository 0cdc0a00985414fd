/*
 * Updates one printer, or plans the update, and turns the result into an UpdateOutcome. Run and
 * Plan both go through Go, which opens the printer, asks its identity, applies the printer and
 * version rules, and calls the writer only if none of them settled the outcome. While the writer
 * runs, its callbacks note how far it got, and Go uses those notes to word the outcome. The open
 * handle is shared with Cancel under a mutex, so it is published after opening and withdrawn
 * before closing.
 */
#include "update_run.h"

#include <chrono>

#include "exit_codes.h"
#include "hints.h"
#include "printer_session.h"
#include "text_format.h"

namespace qvcli {

namespace {

// The writer's "successful, but not checked the boot version" warning.
constexpr int32_t kWriterBootNotChecked = 4;

}  // namespace

void UpdateOutcome::AddJson(Json& j) const {
    j["outcome"] = outcome;
    // A negative count or code means unknown, so it becomes null, while 0 stays a real value: no
    // file written is not the same as not known.
    j["writer_code"] = writerCode < 0 ? Json(nullptr) : Json(writerCode);
    j["writer_message"] = writerMessage;
    j["files_written"] = filesWritten < 0 ? Json(nullptr) : Json(filesWritten);
    j["files_skipped"] = filesSkipped < 0 ? Json(nullptr) : Json(filesSkipped);
    j["warning"] = warning;
    // Cuts to whole milliseconds rather than rounding: 1.2349 becomes 1234, then 1.234.
    j["seconds"] = static_cast<double>(static_cast<int64_t>(seconds * 1000)) / 1000.0;
    j["before"] = before.empty() ? Json(nullptr) : Json(before);
    j["after"] = after.empty() ? Json(nullptr) : Json(after);
}

// Needs both a failed outcome and a result worth retrying. Plans that end as "unreachable" or
// "incompatible" give false whatever their result, because Failed() doesn't count those words.
bool UpdateRun::Transient(const UpdateOutcome& out) {
    if (!out.Failed() || out.outcome == "cancelled" || out.outcome == "not_started") return false;
    switch (out.result) {
    case QVLNK_ERR_TIMEOUT:
    case QVLNK_ERR_DISCONNECTED:
    case QVLNK_ERR_BUSY:
    case QVLNK_ERR_REFUSED: return true;
    case QVLNK_ERR_FIRMWARE:
        // The writer's own: the port would not open, a send that failed, no
        // answer.
        return out.writerCode == 100 || out.writerCode == 400 || out.writerCode == 401;
    default: return false;
    }
}

// Files and settings are kept by reference, so both must outlive this object; only the target is
// owned.
UpdateRun::UpdateRun(std::string target, const FirmwareCheck& files, const UpdateSettings& settings)
    : m_target(std::move(target)), m_files(files), m_settings(settings) {}

// The flag and the handle are handled under one lock, so a cancel either reaches the open printer
// or leaves the flag for Go to find. The flag is never cleared: once cancelled, this object starts
// no further run.
void UpdateRun::Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_printer) qvlnk_cancel(m_printer);
}

void QVLNK_CDECL UpdateRun::Progress(const qvlnk_progress* p, void* user) {
    auto* self = static_cast<UpdateRun*>(user);
    if (!p) return;
    // Entering the write phase is not enough; at least one byte must be reported before the run
    // counts as having written.
    if (p->phase == QVLNK_PHASE_WRITE && p->bytes_done > 0) self->m_wrote = true;
    if (p->phase == QVLNK_PHASE_MODE_OUT) self->m_modeOut = true;
    // A cancel that came between two calls (when nothing was running to
    // stop) is passed on as soon as the writer reports.
    if (self->m_cancelled) {
        // Takes m_mutex on the writer's path, so Go must not hold it across qvlnk_update: the
        // mutex is not recursive.
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_printer) qvlnk_cancel(self->m_printer);
    }
    // Two tests, because Plan leaves the pointer null and a caller may pass an empty function.
    if (self->m_onProgress && *self->m_onProgress) (*self->m_onProgress)(*p);
}

void QVLNK_CDECL UpdateRun::Message(const char* text, void* user) {
    auto* self = static_cast<UpdateRun*>(user);
    if (text && self->m_onMessage && *self->m_onMessage) (*self->m_onMessage)(text);
}

// Fills in a failure from its result code, with the advice's message, not the raw reason, as the
// final text. It overwrites outcome and exitCode, so a caller wanting another word or code must
// set it after this call.
void UpdateRun::Finish(UpdateOutcome& out, qvlnk_result r, const std::string& reason, int32_t kind) {
    out.result = r;
    const Advice advice = AdviceFor(r, kind, reason);
    out.reason = advice.message;
    out.hint = advice.hint;
    out.exitCode = ExitCodeFor(r);
    out.outcome = r == QVLNK_ERR_CANCELLED ? "cancelled" : "failed";
}

// Keeps only the addresses of the callbacks, which therefore have to live until Run returns.
UpdateOutcome UpdateRun::Run(const ProgressFn& onProgress, const MessageFn& onMessage) {
    m_onProgress = &onProgress;
    m_onMessage = &onMessage;
    return Go(false);
}

UpdateOutcome UpdateRun::Plan() {
    m_onProgress = nullptr;
    m_onMessage = nullptr;
    return Go(true);
}

UpdateOutcome UpdateRun::Go(bool planOnly) {
    auto start = std::chrono::steady_clock::now();
    UpdateOutcome out;
    out.target = m_target;
    m_wrote = false;
    m_modeOut = false;
    // The kind serves only to pick the advice for failures; it stays NONE if the check doesn't set
    // it.
    int32_t kind = QVLNK_KIND_NONE;
    qvlnk_check_target(m_target.c_str(), &kind);

    auto finishTime = [&] {
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled) {
            Finish(out, QVLNK_ERR_CANCELLED, m_target + ": cancelled before it started", kind);
            out.outcome = "not_started";
            return out;
        }
    }
    qvlnk_printer* printer = nullptr;
    qvlnk_result r = OpenPrinter(m_target, m_settings.timeoutMs, &printer);
    if (r != QVLNK_OK) {
        Finish(out, r, OpenFailure(m_target, r), kind);
        if (planOnly) out.outcome = "unreachable";
        finishTime();
        return out;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // From here Cancel can reach the printer. One that came during the open only set the flag,
        // which is read again before the writer starts.
        m_printer = printer;
    }

    // Who the printer is and what it runs, asked in normal mode before
    // anything is written: the files must fit it, and the version rule
    // decides whether there is anything to write.
    const std::string setMain = m_files.MainVersion();
    bool writeAll = m_settings.writeAll || m_settings.force;
    bool decided = false;   // the outcome is known without the writer
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    r = qvlnk_info(printer, &info);
    if (r == QVLNK_OK) {
        out.before = info.main_version;
        out.printerId = info.printer_id;
        // Assumes no change; only a plan that would update, or a finished update, replaces it.
        out.after = out.before;
    }
    // With the ID check off, a real run goes on to the writer even though the printer did not
    // identify itself; "before" then stays empty and no version rule applies. A plan has nothing
    // else to go on, so it ends here.
    if (r != QVLNK_OK && (m_settings.checkPrinterId || planOnly)) {
        Finish(out, r, m_target + ": cannot identify the printer: " + LastErrorOf(printer, r), kind);
        if (planOnly) out.outcome = "unreachable";
        decided = true;
    } else if (r == QVLNK_OK && m_settings.checkPrinterId && !m_files.MismatchWith(info.printer_id).empty()) {
        Finish(out, QVLNK_ERR_FILE, m_target + ": " + m_files.MismatchWith(info.printer_id), kind);
        out.exitCode = kExitFile;
        if (planOnly) out.outcome = "incompatible";
        decided = true;
    } else if (r == QVLNK_OK && !setMain.empty() && out.before.size() > 0) {
        // The order is that of the files relative to the printer: kOlder means the files are older
        // than what it runs.
        VersionOrder order = CompareVersions(out.before, setMain);
        // With writeAll or force, an equal version is not skipped, and a plan then says
        // would_update. Without skipCurrent a real run also falls through and lets the writer
        // decide.
        if (order == VersionOrder::kSame && !writeAll && (planOnly || m_settings.skipCurrent)) {
            out.outcome = "up_to_date";
            out.result = QVLNK_OK;
            out.exitCode = kExitOk;
            out.filesWritten = 0;
            // The writer never ran, so the whole set counts as skipped: three files give 0 written
            // and 3 skipped.
            out.filesSkipped = static_cast<int32_t>(m_settings.files.size());
            decided = true;
        } else if (order == VersionOrder::kOlder && !m_settings.allowDowngrade) {
            out.outcome = "downgrade_refused";
            // A refusal is a decision, not a failure: it exits as success and Failed() is false
            // for it.
            out.result = QVLNK_OK;
            out.exitCode = kExitOk;
            out.reason = m_target + ": downgrade refused: the printer runs " + out.before + ", the files hold " +
                         setMain + " (--allow-downgrade writes them)";
            decided = true;
        } else if (order == VersionOrder::kOlder) {
            // An older main file is one the writer would pass over by its
            // version; the downgrade was asked for, so every file goes.
            writeAll = true;
        }
    }
    // Settles each plan still open, so a plan never reaches the writer below.
    if (!decided && planOnly) {
        out.outcome = "would_update";
        out.result = QVLNK_OK;
        out.exitCode = kExitOk;
        if (!setMain.empty()) out.after = setMain;
        decided = true;
    }

    bool cancelledEarly = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelledEarly = m_cancelled;
    }
    if (!decided && cancelledEarly) {
        Finish(out, QVLNK_ERR_CANCELLED, m_target + ": cancelled before anything was written", kind);
    } else if (!decided) {
        qvlnk_update_options u;
        qvlnk_update_options_init(&u);
        u.write_all = writeAll ? 1 : 0;
        u.check_info03 = m_settings.checkInfo03 ? 1 : 0;
        u.check_printer_id = m_settings.checkPrinterId ? 1 : 0;
        u.high_speed = m_settings.highSpeed ? 1 : 0;
        u.negotiation = m_settings.negotiation ? 1 : 0;
        u.progress = &UpdateRun::Progress;
        u.message = &UpdateRun::Message;
        u.user = this;
        qvlnk_update_result result;
        qvlnk_update_result_init(&result);
        std::vector<const char*> files;
        // These pointers borrow from the strings in m_settings.files, which must not change until
        // qvlnk_update returns.
        for (const std::string& f : m_settings.files) files.push_back(f.c_str());
        r = qvlnk_update(printer, files.data(), files.size(), &u, &result);
        out.writerCode = result.code;
        out.writerMessage = result.message;
        out.filesWritten = result.files_written;
        out.filesSkipped = result.files_skipped;
        // Either sign is enough, as the count may be unknown (-1) after a run that stopped midway.
        out.wroteAnything = m_wrote || result.files_written > 0;
        if (r == QVLNK_OK) {
            out.result = QVLNK_OK;
            out.exitCode = kExitOk;
            // A known count decides: 0 is up_to_date, 2 is updated. With -1, the bytes seen by
            // Progress decide instead.
            bool nothing = result.files_written >= 0 ? result.files_written == 0 : !m_wrote;
            out.outcome = nothing ? "up_to_date" : "updated";
        } else if (r == QVLNK_ERR_FIRMWARE && result.code == kWriterBootNotChecked) {
            out.result = QVLNK_OK;
            out.exitCode = kExitOk;
            out.outcome = "updated";
            out.warning = OneLine(result.message);
        } else if (r == QVLNK_ERR_CANCELLED) {
            // "Unchanged" only when the printer was never asked into its
            // memory-writing mode; once it was, the writer took it out again.
            std::string state = out.wroteAnything
                                    ? "stopped while writing; the printer needs this update run again"
                                : m_modeOut
                                    ? "nothing was written; the printer was taken out of its memory-writing mode "
                                      "and restarts unchanged (if it answers no status within a minute, switch it "
                                      "off and on)"
                                    : "nothing was written; the printer is unchanged";
            std::string writer = result.message[0] ? " (" + OneLine(result.message) + ")" : std::string();
            Finish(out, r, m_target + ": cancelled: " + state + writer, kind);
        } else if (r == QVLNK_ERR_FIRMWARE) {
            Finish(out, r, Format("%s: writer code %d: %s", m_target.c_str(), static_cast<int>(result.code),
                                  OneLine(result.message).c_str()), kind);
        } else {
            Finish(out, r, m_target + ": update failed: " + LastErrorOf(printer, r), kind);
        }
        if (out.outcome == "updated") {
            // What the printer runs now, as it tells it after its restart.
            qvlnk_printer_info now;
            qvlnk_printer_info_init(&now);
            // If the printer doesn't answer, the files' main version is reported in its place, so
            // "after" is then expected rather than confirmed.
            out.after = qvlnk_info(printer, &now) == QVLNK_OK ? std::string(now.main_version) : setMain;
        }
    }
    {
        // Withdrawn before the close, so that a Cancel from another thread can't use a closed
        // handle.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_printer = nullptr;
    }
    qvlnk_close(printer);
    finishTime();
    return out;
}

}  // namespace qvcli
