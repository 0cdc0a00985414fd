#include "handle/update_run.h"

#include <algorithm>
#include <cstring>

#include "comm/engine_context.h"
#include "comm/qvcomm.h"
#include "flashwriter/burnix_writer.h"
#include "flashwriter/result_codes.h"
#include "handle/copy_text.h"
#include "handle/file_check.h"
#include "handle/printer_handle.h"
#include "qvlnkapi.h"

TUpdateRun::TUpdateRun(TPrinterHandle& handle, const qvlnk_update_options* opts, qvlnk_update_result* result)
    : m_h(handle), m_result(result) {
    qvlnk_update_options_init(&m_opts);
    if (opts) std::memcpy(&m_opts, opts, std::min<size_t>(opts->size, sizeof m_opts));
    m_opts.size = sizeof m_opts;
}

bool TUpdateRun::PortRequest(const TPrinterHandle& handle, WRITER_PORT* port, std::string* error) {
    const TTarget& t = handle.Target();
    // A port opened by path or by name: the handle's transport opens that
    // path or name whatever number the writer's manager carries.
    port->nInterface = t.nKind;
    switch (t.nKind) {
        case IF_COM:
            port->nComPort = t.nPortNo;
            port->nBaudIndex = t.nBaudIndex;
            port->nParity = t.nParity;
            return true;
        case IF_LPT: port->nLptPort = t.nPortNo; return true;
        case IF_USB: port->nUsbPort = t.nPortNo; return true;
        case IF_USBPRN: port->nUsbPort = handle.UsbIndex(); return true;
        case IF_NET: std::memcpy(port->IP, t.IP, sizeof port->IP); return true;
        case IF_PH:
        case IF_LRS:
        case IF_PH2:
        case IF_LRS2: port->nComPort = t.nPortNo; return true;
        default: *error = "the firmware writer does not run on this kind of port on a handle yet"; return false;
    }
}

WRITER_REQUEST TUpdateRun::BaseRequest() const {
    WRITER_REQUEST request;
    request.Options.fNormalFile = m_opts.normal_file ? 1 : 0;
    request.Options.fAllWrite = m_opts.write_all ? 1 : 0;
    request.fNoInfo03Check = m_opts.check_info03 ? 0 : 1;
    request.fNoPrinterIDCheck = m_opts.check_printer_id ? 0 : 1;
    request.fLowSpeed = m_opts.high_speed ? 0 : 1;
    request.fNegotiation = m_opts.negotiation ? 1 : 0;
    return request;
}

qvlnk_result TUpdateRun::Update(const char* what, const std::vector<std::string>& files) {
    WRITER_REQUEST request = BaseRequest();
    request.Files = files;
    return Run(what, std::move(request), true);
}

qvlnk_result TUpdateRun::Compare(const std::string& file) {
    // A comparison writes nothing: only its files and port count.
    WRITER_REQUEST request;
    request.Options.fCommTest = 1;
    request.Files = {file};
    return Run("compare", std::move(request), true);
}

qvlnk_result TUpdateRun::Upload(uint32_t address, uint32_t length, const std::string& path) {
    WRITER_REQUEST request;
    request.Options.fUpload = 1;
    request.Options.ulUploadAddress = address;
    request.Options.ulUploadLength = length;
    request.Files = {path};
    return Run("upload", std::move(request), false);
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

qvlnk_result TUpdateRun::Run(const char* what, WRITER_REQUEST request, bool loadFiles) {
    std::string error;
    // The writer names a printer-class device by its index: where the
    // bus-address is now.
    if (m_h.Target().nKind == IF_USBPRN && m_h.Target().nUsbBus >= 0) {
        if (qvlnk_result r = m_h.FindBusAddress(what); r != QVLNK_OK) return r;
    }
    if (!PortRequest(m_h, &request.Port, &error))
        return m_h.Fail(QVLNK_ERR_UNSUPPORTED, std::string(what) + " " + m_h.Target().szText + ": " + error);
    const std::vector<std::string>& files = request.Files;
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
    // The writer opens the port itself and closes it at its end; the
    // handle's next call opens it again.
    if (m_h.Comm()) m_h.Comm()->Close();
    TEngineContext::Receivers& r = m_h.Receivers();
    r.progress = [this](int32_t P, int32_t N, int32_t k, int32_t p, int32_t v) { OnProgress(P, N, k, p, v); };
    r.message = [this](const char* text) { OnMessage(text); };
    r.plainProgress = nullptr;
    m_h.Context().fWriterCancel.store(m_h.CancelRequested() ? 1 : 0);
    m_code = BurnixWriterRun(m_h.Context(), request);
    m_h.Context().fWriterCancel.store(0);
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
