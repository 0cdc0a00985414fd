// qvlnk send TARGET FILE|-: raw bytes to the printer, all of them or an
// error saying how many went out. The file is opened before the printer.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_set.h"
#include "exit_codes.h"
#include "file_args.h"
#include "interrupt_watch.h"
#include "printer_session.h"
#include "progress_display.h"
#include "terminal.h"
#include "text_format.h"

namespace qvcli {

namespace {

// Bytes handed to the library per write: small enough for a smooth bar and
// a prompt Ctrl-C, large enough to keep a network printer busy.
constexpr size_t kChunk = 4096;
// Files from this size on get a progress bar.
constexpr uint64_t kBarFrom = 64 * 1024;

// The option parser writes into this struct and RunSend reads it later, so one object has to serve
// both.
struct SendArgs {
    CommonOptions options;
    std::string target;
    std::string file;
};

int RunSend(const SendArgs& a) {
    Reporter reporter("send", a.options);
    reporter.SetTarget(a.target);
    if (!PrinterSession::CheckTarget(reporter, a.target)) return kExitUsage;
    bool fromStdin = a.file == "-";
    std::FILE* in = stdin;
    uint64_t total = 0;
    if (fromStdin) {
        SetBinary(stdin);
    } else {
        in = OpenInputFile(reporter, a.file);
        if (!in) return kExitFile;
        if (std::fseek(in, 0, SEEK_END) == 0) {
            long end = std::ftell(in);
            if (end > 0) total = static_cast<uint64_t>(end);
            std::fseek(in, 0, SEEK_SET);
        }
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(fromStdin ? nullptr : in, &std::fclose);
    reporter.Result()["file"] = a.file;

    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    std::atomic<bool> cancelled{false};
    qvlnk_printer* printer = session.Get();
    InterruptWatch::SetAction([&cancelled, printer] {
        cancelled = true;
        qvlnk_cancel(printer);
    });

    ProgressDisplay::Mode mode = ProgressDisplay::ModeFor(a.options.quiet);
    if (total < kBarFrom) mode = ProgressDisplay::Mode::kQuiet;
    ProgressDisplay progress(mode);
    std::string label = fromStdin ? std::string("stdin") : BaseName(a.file);
    std::vector<char> buf(kChunk);
    uint64_t sent = 0;
    qvlnk_result r = QVLNK_OK;
    std::string readError;
    for (;;) {
        if (cancelled) break;
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n == 0) {
            if (std::ferror(in)) readError = std::strerror(errno);
            break;
        }
        r = qvlnk_write(printer, buf.data(), n, a.options.timeoutMs);
        if (r != QVLNK_OK) break;
        sent += n;
        progress.OnBytes(label, sent, total);
    }
    // Everything taken is not everything printed: the job's end tells
    // whether the printer got it all, and the count that did arrive.
    int64_t undelivered = 0;
    qvlnk_result ended = QVLNK_OK;
    if (r == QVLNK_OK && !cancelled) ended = qvlnk_end_job(printer, &undelivered);
    progress.Clear();
    InterruptWatch::SetAction(nullptr);
    if (ended != QVLNK_OK) {
        reporter.Result()["bytes_sent"] =
            undelivered < 0 ? Json(nullptr) : Json(sent - std::min<uint64_t>(sent, static_cast<uint64_t>(undelivered)));
        reporter.Result()["bytes_total"] = fromStdin ? Json(nullptr) : Json(total);
        std::string reason = session.Reason(ended);
        return reporter.Fail(ended, Format("%s: not all bytes reached the printer: %s", a.target.c_str(), reason.c_str()),
                             session.Kind());
    }
    reporter.Result()["bytes_sent"] = sent;
    reporter.Result()["bytes_total"] = fromStdin ? Json(nullptr) : Json(total);
    if (cancelled || r == QVLNK_ERR_CANCELLED)
        return reporter.Fail(kExitInterrupted, "cancelled", QVLNK_ERR_CANCELLED,
                             Format("cancelled after %llu bytes", static_cast<unsigned long long>(sent)));
    if (r != QVLNK_OK) {
        std::string reason = session.Reason(r);
        std::string of = fromStdin ? std::string() : Format(" of %llu", static_cast<unsigned long long>(total));
        return reporter.Fail(r, Format("%s: short write: %llu%s bytes taken: %s", a.target.c_str(),
                                       static_cast<unsigned long long>(sent), of.c_str(), reason.c_str()),
                             session.Kind());
    }
    if (!readError.empty())
        return reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE, label + ": " + readError);
    if (!a.options.quiet)
        reporter.Text(Format("%s: sent %llu bytes", a.target.c_str(), static_cast<unsigned long long>(sent)));
    return reporter.Finish(kExitOk);
}

}  // namespace

void AddSendCommand(CLI::App& app, CommandSet& set) {
    // The options below keep references into this object and parsing happens after this function
    // has returned. The shared pointer captured by the command's action keeps it alive until then.
    auto a = std::make_shared<SendArgs>();
    CLI::App* command = app.add_subcommand("send", "send raw bytes from FILE (or - for standard input) to the printer");
    command->add_option("TARGET", a->target, "the printer")->required();
    command->add_option("FILE", a->file, "the bytes to send, or - for standard input")->required();
    AddJsonOption(command, a->options);
    AddQuietOption(command, a->options);
    AddTimeoutOption(command, a->options);
    set.Add(command, [a] { return RunSend(*a); });
}

}  // namespace qvcli
