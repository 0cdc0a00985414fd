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
    j["writer_code"] = writerCode < 0 ? Json(nullptr) : Json(writerCode);
    j["writer_message"] = writerMessage;
    j["files_written"] = filesWritten < 0 ? Json(nullptr) : Json(filesWritten);
    j["files_skipped"] = filesSkipped < 0 ? Json(nullptr) : Json(filesSkipped);
    j["warning"] = warning;
    j["seconds"] = static_cast<double>(static_cast<int64_t>(seconds * 1000)) / 1000.0;
}

UpdateRun::UpdateRun(std::string target, const FirmwareCheck& files, const UpdateSettings& settings)
    : m_target(std::move(target)), m_files(files), m_settings(settings) {}

void UpdateRun::Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    if (m_printer) qvlnk_cancel(m_printer);
}

void QVLNK_CDECL UpdateRun::Progress(const qvlnk_progress* p, void* user) {
    auto* self = static_cast<UpdateRun*>(user);
    if (!p) return;
    if (p->phase == QVLNK_PHASE_WRITE && p->bytes_done > 0) self->m_wrote = true;
    // A cancel that came between two calls (when nothing was running to
    // stop) is passed on as soon as the writer reports.
    if (self->m_cancelled) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        if (self->m_printer) qvlnk_cancel(self->m_printer);
    }
    if (self->m_onProgress && *self->m_onProgress) (*self->m_onProgress)(*p);
}

void QVLNK_CDECL UpdateRun::Message(const char* text, void* user) {
    auto* self = static_cast<UpdateRun*>(user);
    if (text && self->m_onMessage && *self->m_onMessage) (*self->m_onMessage)(text);
}

void UpdateRun::Finish(UpdateOutcome& out, qvlnk_result r, const std::string& reason, int32_t kind) {
    out.result = r;
    const Advice advice = AdviceFor(r, kind, reason);
    out.reason = advice.message;
    out.hint = advice.hint;
    out.exitCode = ExitCodeFor(r);
    out.outcome = r == QVLNK_ERR_CANCELLED ? "cancelled" : "failed";
}

UpdateOutcome UpdateRun::Run(const ProgressFn& onProgress, const MessageFn& onMessage) {
    auto start = std::chrono::steady_clock::now();
    UpdateOutcome out;
    out.target = m_target;
    m_onProgress = &onProgress;
    m_onMessage = &onMessage;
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
        finishTime();
        return out;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_printer = printer;
    }

    // The files fit this printer? Asked in normal mode, before anything is written.
    if (m_settings.checkPrinterId) {
        qvlnk_printer_info info;
        qvlnk_printer_info_init(&info);
        r = qvlnk_info(printer, &info);
        if (r != QVLNK_OK) {
            Finish(out, r, m_target + ": cannot identify the printer: " + LastErrorOf(printer, r), kind);
        } else {
            std::string mismatch = m_files.MismatchWith(info.printer_id);
            if (!mismatch.empty()) {
                Finish(out, QVLNK_ERR_FILE, m_target + ": " + mismatch, kind);
                out.exitCode = kExitFile;
            }
        }
    }

    bool cancelledEarly = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        cancelledEarly = m_cancelled;
    }
    if (out.reason.empty() && cancelledEarly) {
        Finish(out, QVLNK_ERR_CANCELLED, m_target + ": cancelled before anything was written", kind);
    } else if (out.reason.empty()) {
        qvlnk_update_options u;
        qvlnk_update_options_init(&u);
        u.write_all = m_settings.writeAll ? 1 : 0;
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
        for (const std::string& f : m_settings.files) files.push_back(f.c_str());
        r = qvlnk_update(printer, files.data(), files.size(), &u, &result);
        out.writerCode = result.code;
        out.writerMessage = result.message;
        out.filesWritten = result.files_written;
        out.filesSkipped = result.files_skipped;
        out.wroteAnything = m_wrote || result.files_written > 0;
        if (r == QVLNK_OK) {
            out.result = QVLNK_OK;
            out.exitCode = kExitOk;
            bool nothing = result.files_written >= 0 ? result.files_written == 0 : !m_wrote;
            out.outcome = nothing ? "up_to_date" : "updated";
        } else if (r == QVLNK_ERR_FIRMWARE && result.code == kWriterBootNotChecked) {
            out.result = QVLNK_OK;
            out.exitCode = kExitOk;
            out.outcome = "updated";
            out.warning = OneLine(result.message);
        } else if (r == QVLNK_ERR_CANCELLED) {
            std::string state = out.wroteAnything
                                    ? "stopped while writing; the printer needs this update run again"
                                    : "nothing was written; the printer is unchanged";
            std::string writer = result.message[0] ? " (" + OneLine(result.message) + ")" : std::string();
            Finish(out, r, m_target + ": cancelled: " + state + writer, kind);
        } else if (r == QVLNK_ERR_FIRMWARE) {
            Finish(out, r, Format("%s: writer code %d: %s", m_target.c_str(), static_cast<int>(result.code),
                                  OneLine(result.message).c_str()), kind);
        } else {
            Finish(out, r, m_target + ": update failed: " + LastErrorOf(printer, r), kind);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_printer = nullptr;
    }
    qvlnk_close(printer);
    finishTime();
    return out;
}

}  // namespace qvcli
