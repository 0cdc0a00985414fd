#include "handle/update_run.h"

#include <algorithm>
#include <cstring>

#include "comm/private_port_table.h"
#include "comm/qvcomm.h"
#include "flashwriter/burnix_writer.h"
#include "flashwriter/result_codes.h"
#include "handle/copy_text.h"
#include "handle/file_check.h"
#include "handle/printer_handle.h"
#include "qvlnkapi.h"

namespace {

constexpr const char* kParityOptions[3] = {"-pn", "-po", "-pe"};
// The highest port number the writer's -c and -l take.
constexpr int32_t kWriterMaxPort = 63;

}  // namespace

TUpdateRun::TUpdateRun(TPrinterHandle& handle, const qvlnk_update_options* opts, qvlnk_update_result* result)
    : m_h(handle), m_result(result) {
    qvlnk_update_options_init(&m_opts);
    if (opts) std::memcpy(&m_opts, opts, std::min<size_t>(opts->size, sizeof m_opts));
    m_opts.size = sizeof m_opts;
}

std::vector<std::string> TUpdateRun::PortArguments(const TPrinterHandle& handle, std::string* error) {
    const TTarget& t = handle.Target();
    switch (t.nKind) {
        case IF_COM:
            // A port opened by path: the handle's transport opens that path
            // whatever number the writer's manager carries.
            if (t.nPortNo + 1 > kWriterMaxPort) {
                *error = "the firmware writer takes serial ports COM1..COM63 only";
                return {};
            }
            return {"-c" + std::to_string(t.nPortNo + 1), "-b" + std::to_string(t.BaudRate()),
                    kParityOptions[t.nParity]};
        case IF_LPT:
            if (t.nPortNo + 1 > kWriterMaxPort) {
                *error = "the firmware writer takes parallel ports LPT1..LPT63 only";
                return {};
            }
            return {"-l" + std::to_string(t.nPortNo + 1)};
        case IF_USB: return {"-u" + std::to_string(t.nPortNo)};
        case IF_USBPRN: return {"-up" + std::to_string(handle.UsbIndex())};
        case IF_NET: {
            char ip[24];
            std::snprintf(ip, sizeof ip, "-e%u.%u.%u.%u", t.IP[0], t.IP[1], t.IP[2], t.IP[3]);
            return {ip};
        }
        // The middleware port's name is the handle's transport's own: the
        // number only satisfies the writer's option.
        case IF_PH: return {"-ph" + std::to_string(t.nPortNo)};
        case IF_LRS: return {"-pc" + std::to_string(t.nPortNo)};
        case IF_PH2: return {"-py" + std::to_string(t.nPortNo)};
        case IF_LRS2: return {"-pz" + std::to_string(t.nPortNo)};
        default: *error = "the firmware writer does not run on this kind of port on a handle yet"; return {};
    }
}

std::vector<std::string> TUpdateRun::ModeArguments() const {
    std::vector<std::string> args;
    if (m_opts.normal_file) args.push_back("-d1");
    if (m_opts.write_all) args.push_back("-d0");
    if (!m_opts.check_info03) args.push_back("-d2");
    if (!m_opts.check_printer_id) args.push_back("-d3");
    if (!m_opts.high_speed) args.push_back("-h0");
    if (!m_opts.negotiation) args.push_back("-n0");
    return args;
}

void TUpdateRun::OnProgress(int32_t permille, int32_t fileCount, int32_t fileNo, int32_t phase, int32_t value) {
    m_fileCount = std::max(m_fileCount, fileCount);
    if (phase == QVLNK_PHASE_WRITE && fileNo > 0) m_written.insert(fileNo);
    if (!m_opts.progress) return;
    qvlnk_progress p;
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.phase = phase;
    p.file_index = fileNo;
    p.file_count = fileCount;
    // The files as loaded beforehand, when the writer's set holds as many.
    const bool asGiven = fileCount == static_cast<int32_t>(m_files.size()) && fileNo >= 1 && fileNo <= fileCount;
    p.file_name = asGiven ? m_files[static_cast<size_t>(fileNo - 1)].c_str() : "";
    if (asGiven) {
        p.bytes_total = m_fileBytes[static_cast<size_t>(fileNo - 1)];
        if (phase == QVLNK_PHASE_WRITE) p.bytes_done = p.bytes_total * static_cast<uint64_t>(std::clamp(value, 0, 1000)) / 1000;
        else if (phase > QVLNK_PHASE_WRITE) p.bytes_done = p.bytes_total;
    }
    // The writer's formula falls back to 0 between its steps (the second
    // identification after the files): the run's progress never goes back.
    m_permille = std::max(m_permille, std::clamp(permille, 0, 1000));
    p.permille = m_permille;
    p.percent = p.permille / 10.0;
    m_opts.progress(&p, m_opts.user);
}

void TUpdateRun::OnMessage(const char* text) {
    if (m_opts.message) m_opts.message(text, m_opts.user);
}

qvlnk_result TUpdateRun::Run(const char* what, const std::vector<std::string>& modeArgs, const std::vector<std::string>& files,
                             bool loadFiles) {
    std::string error;
    // The writer names a printer-class device by its index: where the
    // bus-address is now.
    if (m_h.Target().nKind == IF_USBPRN && m_h.Target().nUsbBus >= 0) {
        if (qvlnk_result r = m_h.FindBusAddress(what); r != QVLNK_OK) return r;
    }
    std::vector<std::string> port = PortArguments(m_h, &error);
    if (port.empty()) return m_h.Fail(QVLNK_ERR_UNSUPPORTED, std::string(what) + " " + m_h.Target().szText + ": " + error);
    // The files loaded first, as the writer will load them: a file that
    // does not load is refused, and the members of packages give the
    // progress its names and sizes.
    m_files.clear();
    m_fileBytes.clear();
    if (loadFiles) {
        std::vector<const char*> list;
        for (const std::string& f : files) list.push_back(f.c_str());
        TFileCheck check;
        auto collect = [](const qvlnk_file_info* info, void* user) -> int {
            auto* self = static_cast<TUpdateRun*>(user);
            if (info->code == 0) {
                self->m_files.emplace_back(info->name);
                self->m_fileBytes.push_back(info->file_bytes);
            } else {
                self->m_code = info->code;
            }
            return 0;
        };
        // A file that does not load is refused before the printer is
        // touched, named with its fault and the loader's code.
        m_code = 0;
        if (check.Run(list.data(), list.size(), collect, this) != QVLNK_OK) {
            Report();
            return m_h.Fail(QVLNK_ERR_FILE, std::string(what) + " " + m_h.Target().szText + ": " + check.Reason());
        }
    }
    std::vector<std::string> args = {"burnix"};
    args.insert(args.end(), modeArgs.begin(), modeArgs.end());
    args.insert(args.end(), port.begin(), port.end());
    args.insert(args.end(), files.begin(), files.end());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    // The writer opens the port itself and closes it at its end; the
    // handle's next call opens it again.
    if (m_h.Comm()) m_h.Comm()->Close();
    TReportScope::Receivers& r = m_h.Receivers();
    r.progress = [this](int32_t P, int32_t N, int32_t k, int32_t p, int32_t v) { OnProgress(P, N, k, p, v); };
    r.message = [this](const char* text) { OnMessage(text); };
    r.plainProgress = nullptr;
    m_h.Table().fWriterCancel.store(m_h.CancelRequested() ? 1 : 0);
    m_code = BurnixWriterMain(static_cast<int>(argv.size()), argv.data());
    m_h.Table().fWriterCancel.store(0);
    m_h.ResetReceivers();

    std::string message = Report();
    std::string head = std::string(what) + " " + m_h.Target().szText + ": ";
    std::string firstLine = message.substr(0, message.find('\n'));
    if (m_code == RC_INTERRUPTED && m_h.CancelRequested()) return m_h.Fail(QVLNK_ERR_CANCELLED, head + "cancelled (" + firstLine + ")");
    if (m_code == kRunInProgress) return m_h.Fail(QVLNK_ERR_BUSY, head + "another firmware run is in progress on this printer");
    if (m_code == 0) return QVLNK_OK;
    return m_h.Fail(QVLNK_ERR_FIRMWARE, head + "the firmware writer ended with " + std::to_string(m_code) +
                                            (firstLine.empty() ? "" : " (" + firstLine + ")"));
}

std::string TUpdateRun::Report() {
    // The writer's own message of its result (the texts of its result table).
    const char* text = GetResultMessage(m_code);
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (m_result) {
        qvlnk_update_result out;
        qvlnk_update_result_init(&out);
        out.size = m_result->size;
        out.code = m_code;
        CopyText(out.message, sizeof out.message, message);
        out.files_written = static_cast<int32_t>(m_written.size());
        out.files_skipped = m_code == 0 && m_fileCount > 0 ? m_fileCount - out.files_written : -1;
        std::memcpy(m_result, &out, std::min<size_t>(m_result->size, sizeof out));
    }
    return message;
}
