// qvlnk backup, restore, upload, nv, keycodes, customize: what the printer
// keeps, read out into files and written back.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_set.h"
#include "exit_codes.h"
#include "file_args.h"
#include "firmware_check.h"
#include "interrupt_watch.h"
#include "printer_session.h"
#include "progress_display.h"
#include "text_format.h"

namespace qvcli {

namespace {

// Key-code lists are short (two characters per graphic); the buffer grows
// to this bound for a printer that claims more.
constexpr size_t kKeycodeStart = 4096;
// The start size grows by four each time: 4096, 16384, 65536, 262144, 1048576, so the last step
// lands exactly on this bound.
constexpr size_t kKeycodeMax = 1024 * 1024;

// The customize value codes of qvlnk_customize.value[], in order.
constexpr const char* kValueCodes[17] = {"03", "05", "06", "07", "08", "09", "61", "62", "65",
                                         "66", "67", "68", "69", "6F", "70", "75", "0B"};

// One shape for all six commands; each registers its own instance and uses only the fields it has
// options for.
struct MemoryArgs {
    CommonOptions options;
    std::string target;
    std::string first;    // FILE, ADDR:LEN or KEY
    std::string second;   // the file after ADDR:LEN or KEY
    bool textMode = false;
    bool noWatermark = false;
};

// A writer-run call (upload, restore) with progress and Ctrl-C.
class WriterCall {
public:
    // The library gets a pointer to m_progress, so this object must stay where it is until the
    // call has returned. The session must outlive it as well.
    WriterCall(PrinterSession& session, bool quiet) : m_session(session), m_progress(ProgressDisplay::ModeFor(quiet)) {
        qvlnk_update_options_init(&options);
        options.progress = &ProgressDisplay::Callback;
        options.user = &m_progress;
        qvlnk_update_result_init(&result);
        qvlnk_printer* printer = session.Get();
        // The action holds the bare handle and must be gone before the session is. The callers
        // declare the WriterCall after the session, so it is destroyed first and its destructor
        // drops the action.
        InterruptWatch::SetAction([printer] { qvlnk_cancel(printer); });
    }
    ~WriterCall() { Done(); }
    // Called by hand before anything is printed, so that the progress is cleared from the terminal
    // first, and again by the destructor; it must therefore stay callable twice.
    void Done() {
        m_progress.Clear();
        InterruptWatch::SetAction(nullptr);
    }
    // The failure of the call, told through the reporter.
    int Fail(Reporter& reporter, qvlnk_result r, const std::string& what) {
        // Both ways out below end in a Fail call, so the progress is cleared and the writer's
        // fields are stored before either.
        Done();
        reporter.Result()["writer_code"] = result.code;
        reporter.Result()["writer_message"] = result.message;
        // Only this result puts the writer's own code and message into the reason. The others are
        // worded by the session, like the failure of any plain call.
        if (r == QVLNK_ERR_FIRMWARE)
            return reporter.Fail(r, Format("%s: cannot %s: writer code %d: %s", m_session.Target().c_str(), what.c_str(),
                                           static_cast<int>(result.code), OneLine(result.message).c_str()),
                                 m_session.Kind());
        return m_session.Fail(reporter, r, what);
    }

    qvlnk_update_options options;
    qvlnk_update_result result;

private:
    PrinterSession& m_session;
    ProgressDisplay m_progress;
};

// Takes one to eight hexadecimal digits with an optional 0x, and writes *out only on success.
// Signs and spaces are refused.
bool ParseHex32(const std::string& text, uint32_t* out) {
    std::string digits = text;
    // Only cut when digits follow: "0x" alone keeps its x and fails in the loop.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        // "1A" gives 1, then 1 * 16 + 10 = 26. Eight digits at most fill the 32 bits, so this
        // can't overflow.
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// The head of every command file `qvlnk backup` writes (initialize, select
// the printer, status off); a backup file of the writer starts otherwise.
constexpr unsigned char kCommandFileHead[] = {0x00, 0x00, 0x00, 0x00, 0x1B, 0x40};
// Bound on a command file read into memory.
constexpr long kMaxCommandFile = 16L * 1024 * 1024;

// True when the file f holds a command file (read into *out).
bool ReadCommandFile(std::FILE* f, std::string* out) {
    // A file shorter than the head is no command file either. Where the file position is left
    // doesn't matter, as the caller closes f.
    unsigned char head[sizeof kCommandFileHead] = {};
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, kCommandFileHead, sizeof head) != 0)
        return false;
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    long size = std::ftell(f);
    // ftell gives -1 on failure, which the first test catches. The bound is tested before the
    // memory is taken, and the seek back to the start puts the head into *out too, since it is
    // part of what gets sent.
    if (size <= 0 || size > kMaxCommandFile || std::fseek(f, 0, SEEK_SET) != 0) return false;
    out->resize(static_cast<size_t>(size));
    return std::fread(out->data(), 1, out->size(), f) == out->size();
}

// The target and the output path are checked before the port is opened, so a mistake in either
// costs no connection. The other commands that write a file keep this order.
int RunBackup(const MemoryArgs& a) {
    Reporter reporter("backup", a.options);
    reporter.SetTarget(a.target);
    if (!PrinterSession::CheckTarget(reporter, a.target)) return kExitUsage;
    if (!CheckOutputFile(reporter, a.first)) return kExitFile;
    PrinterSession session;
    int code = 0;
    // On failure Open fills in the exit code and the caller returns it unchanged.
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    qvlnk_result r = qvlnk_backup(session.Get(), a.first.c_str());
    if (r != QVLNK_OK) return session.Fail(reporter, r, "back up the settings to " + a.first);
    reporter.Result()["file"] = a.first;
    reporter.Text(a.target + ": settings saved in " + a.first);
    return reporter.Finish(kExitOk);
}

// Two kinds of file take two ways: a command file is read into memory and written to the port as
// it is, and a writer file is checked and then passed to the library by its path. Which one it is
// gets settled before the printer is opened.
int RunRestore(const MemoryArgs& a) {
    Reporter reporter("restore", a.options);
    reporter.SetTarget(a.target);
    if (!PrinterSession::CheckTarget(reporter, a.target)) return kExitUsage;
    std::FILE* f = OpenInputFile(reporter, a.first);
    if (!f) return kExitFile;
    std::string commands;
    // The content decides first and the name is asked only afterwards, so a command file is
    // recognised even when it is called FILE.bak.
    bool commandFile = ReadCommandFile(f, &commands);
    std::fclose(f);
    // Anything else would reach the printer as raw bytes (and be printed).
    if (!commandFile && !IsWriterFile(a.first))
        return reporter.Fail(kExitFile, "file", QVLNK_ERR_FILE,
                             a.first + ": neither a command file saved by qvlnk backup or customize, nor a backup, "
                                       "logo or memory file (bak, tlg, qvm); qvlnk send sends raw bytes");
    FirmwareCheck check;
    // Command files skip this check. For writer files it runs before the port is opened, so a file
    // that fails it never reaches the printer.
    if (!commandFile && !check.Run({a.first}))
        return reporter.Fail(kExitFile, ResultWord(check.Result()), check.Result(), check.Reason());
    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    reporter.Result()["file"] = a.first;
    if (commandFile) {
        // What `qvlnk backup` saved: printer commands, sent as they are.
        qvlnk_result r = qvlnk_write(session.Get(), commands.data(), commands.size(), a.options.timeoutMs);
        if (r != QVLNK_OK) return session.Fail(reporter, r, "restore " + a.first);
        // No writer runs on this way; null and an empty text keep the JSON fields the same for
        // both.
        reporter.Result()["writer_code"] = nullptr;
        reporter.Result()["writer_message"] = "";
        reporter.Text(a.target + ": restored from " + a.first);
        return reporter.Finish(kExitOk);
    }
    // JSON output silences the progress as --quiet does.
    WriterCall call(session, a.options.quiet || a.options.json);
    qvlnk_result r = qvlnk_restore(session.Get(), a.first.c_str(), &call.options, &call.result);
    if (r != QVLNK_OK) return call.Fail(reporter, r, "restore " + a.first);
    // Ends the progress display and gives Ctrl-C its default back before the result is printed.
    call.Done();
    reporter.Result()["writer_code"] = call.result.code;
    reporter.Result()["writer_message"] = call.result.message;
    reporter.Text(a.target + ": restored from " + a.first);
    return reporter.Finish(kExitOk);
}

int RunUpload(const MemoryArgs& a) {
    Reporter reporter("upload", a.options);
    reporter.SetTarget(a.target);
    // The first colon splits the range. A second one ends up in the length and is refused there as
    // no digit.
    size_t colon = a.first.find(':');
    uint32_t address = 0, length = 0;
    if (colon == std::string::npos || !ParseHex32(a.first.substr(0, colon), &address) ||
        !ParseHex32(a.first.substr(colon + 1), &length))
        return reporter.FailUsage("bad range '" + a.first + "': give ADDRESS:LENGTH in hexadecimal, e.g. 00000000:00010000");
    if (length == 0) return reporter.FailUsage("bad range '" + a.first + "': the length is 0");
    // Added in 64 bits, since in 32 the sum would wrap and pass. FFFF0000:00010000 ends exactly at
    // 0x100000000 and is allowed; a length of 00010001 is one byte too far.
    if (static_cast<uint64_t>(address) + length > 0x100000000ull)
        return reporter.FailUsage("bad range '" + a.first + "': it runs past the end of the address space");
    if (!PrinterSession::CheckTarget(reporter, a.target)) return kExitUsage;
    if (!CheckOutputFile(reporter, a.second)) return kExitFile;
    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    WriterCall call(session, a.options.quiet || a.options.json);
    qvlnk_result r = qvlnk_upload(session.Get(), address, length, a.second.c_str(), &call.options, &call.result);
    if (r != QVLNK_OK) return call.Fail(reporter, r, "upload " + a.first);
    call.Done();
    // The JSON carries address and length as plain numbers; only the text line shows them as eight
    // hexadecimal digits.
    reporter.Result()["address"] = address;
    reporter.Result()["length"] = length;
    reporter.Result()["file"] = a.second;
    reporter.Text(Format("%s: %08X:%08X saved in %s", a.target.c_str(), address, length, a.second.c_str()));
    return reporter.Finish(kExitOk);
}

int RunNv(const MemoryArgs& a) {
    Reporter reporter("nv", a.options);
    reporter.SetTarget(a.target);
    const std::string& key = a.first;
    auto printable = [](char c) { return c >= 0x20 && c <= 0x7E; };
    // Counts bytes, not letters: a single accented letter in UTF-8 has two bytes, but both lie
    // outside the printable range. A space is accepted.
    if (key.size() != 2 || !printable(key[0]) || !printable(key[1]))
        return reporter.FailUsage("bad key code '" + key + "': give its two characters, e.g. G1");
    if (!PrinterSession::CheckTarget(reporter, a.target)) return kExitUsage;
    if (!CheckOutputFile(reporter, a.second)) return kExitFile;
    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    int32_t multi = 0;
    // The library writes the BMP file itself and reports through multi whether the graphic has
    // more than one tone.
    qvlnk_result r = qvlnk_nv_graphic_to_bmp(session.Get(), key[0], key[1], a.second.c_str(), a.textMode ? 1 : 0, &multi);
    // No graphic under the key: the printer answered, so not "unreachable".
    if (r == QVLNK_ERR_NOT_FOUND)
        return reporter.Fail(kExitFailed, ResultWord(r), r, session.Reason(r),
                             "qvlnk keycodes " + a.target + " lists the key codes it holds");
    if (r != QVLNK_OK) return session.Fail(reporter, r, "read the NV graphic " + key);
    reporter.Result()["key"] = key;
    reporter.Result()["file"] = a.second;
    reporter.Result()["multi_tone"] = multi != 0;
    reporter.Text(a.target + ": NV graphic " + key + (multi ? " (multi-tone)" : " (monochrome)") + " saved in " + a.second);
    return reporter.Finish(kExitOk);
}

int RunKeycodes(const MemoryArgs& a) {
    Reporter reporter("keycodes", a.options);
    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    std::vector<char> buf(kKeycodeStart);
    size_t len = 0;
    qvlnk_result r;
    for (;;) {
        // Each round repeats the whole request with a larger buffer. Any result but TOO_LONG ends
        // the loop, and so does TOO_LONG at the bound, which is then reported as a failure.
        r = qvlnk_keycodes(session.Get(), buf.data(), buf.size(), &len);
        if (r != QVLNK_ERR_TOO_LONG || buf.size() >= kKeycodeMax) break;
        buf.resize(buf.size() * 4);
    }
    if (r != QVLNK_OK) return session.Fail(reporter, r, "read the key codes");
    // Built from the length, not up to a zero byte, so the text is what the printer sent.
    std::string raw(buf.data(), len);
    Json list = Json::array();
    std::string text;
    // Needs two characters for a step: "G1G2G" lists G1 and G2, and the odd G shows only in "raw".
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        list.push_back(raw.substr(i, 2));
        text += (text.empty() ? "" : " ") + raw.substr(i, 2);
    }
    reporter.Result()["keycodes"] = list;
    reporter.Result()["raw"] = raw;
    reporter.Text(text.empty() ? a.target + ": no NV graphics" : text);
    return reporter.Finish(kExitOk);
}

int RunCustomize(const MemoryArgs& a) {
    Reporter reporter("customize", a.options);
    reporter.SetTarget(a.target);
    if (!PrinterSession::CheckTarget(reporter, a.target)) return kExitUsage;
    // FILE is optional here; when it is empty the check is skipped and the library gets a null
    // path below, so no command file is asked for.
    if (!a.first.empty() && !CheckOutputFile(reporter, a.first)) return kExitFile;
    PrinterSession session;
    int code = 0;
    if (!session.Open(reporter, a.target, a.options.timeoutMs, &code)) return code;
    qvlnk_customize v;
    qvlnk_customize_init(&v);
    qvlnk_result r = qvlnk_customize_values(session.Get(), &v, a.first.empty() ? nullptr : a.first.c_str(),
                                            a.noWatermark ? 0 : 1);
    if (r != QVLNK_OK) return session.Fail(reporter, r, "read the customize values");
    // Negative means the value is not known and becomes null, which keeps it apart from false.
    auto flag = [](int32_t x) { return x < 0 ? Json(nullptr) : Json(x != 0); };
    Json& j = reporter.Result();
    j["top_logo"] = flag(v.top_logo);
    j["bottom_logo"] = flag(v.bottom_logo);
    j["watermark"] = flag(v.watermark);
    Json ext = Json::array();
    for (int32_t e : v.extension) ext.push_back(e < 0 ? Json(nullptr) : Json(e));
    j["extension"] = ext;
    Json values = Json::object();
    // Code and value are paired by position alone: value[0] goes under "03", value[16] under "0B".
    // The order of kValueCodes must follow the library's array.
    for (size_t i = 0; i < 17; ++i) values[kValueCodes[i]] = v.value[i] < 0 ? Json(nullptr) : Json(v.value[i]);
    j["values"] = values;
    j["file"] = a.first.empty() ? Json(nullptr) : Json(a.first);

    // The same three cases as flag, in words for the text output.
    auto word = [](int32_t x) { return x < 0 ? std::string("unknown") : x ? std::string("set") : std::string("none"); };
    reporter.Text(a.target + ": customize values");
    reporter.Text("  top logo     " + word(v.top_logo));
    reporter.Text("  bottom logo  " + word(v.bottom_logo));
    // With --no-watermark the library was told to leave it out, so there is no line for it; the
    // JSON field stays.
    if (!a.noWatermark) reporter.Text("  watermark    " + word(v.watermark));
    std::string e;
    // Two hexadecimal digits each, so 10 shows as 0A; "--" keeps the columns for an unknown one.
    for (int32_t x : v.extension) e += x < 0 ? " --" : Format(" %02X", static_cast<unsigned>(x));
    reporter.Text("  extension   " + e);
    // The code is hexadecimal but the value is printed in decimal. The temporary string behind
    // c_str() lives until the whole statement ends, so Format can still read it.
    for (size_t i = 0; i < 17; ++i)
        reporter.Text(Format("  value %s     %s", kValueCodes[i], v.value[i] < 0 ? "none" : std::to_string(v.value[i]).c_str()));
    if (!a.first.empty()) reporter.Text("  commands that restore them saved in " + a.first);
    return reporter.Finish(kExitOk);
}

// Registers what the six commands share and returns the command for its own arguments. CLI11 fills
// positional arguments in the order they were added, so TARGET comes first everywhere.
CLI::App* AddMemoryCommand(CLI::App& app, CommandSet& set, const char* name, const char* help,
                           int (*run)(const MemoryArgs&), std::shared_ptr<MemoryArgs> a) {
    CLI::App* command = app.add_subcommand(name, help);
    command->add_option("TARGET", a->target, "the printer")->required();
    AddJsonOption(command, a->options);
    AddQuietOption(command, a->options);
    AddTimeoutOption(command, a->options);
    // The options write into *a during parsing, long after this function has returned. The copy of
    // the shared pointer in the lambda keeps it alive until the command runs.
    set.Add(command, [a, run] { return run(*a); });
    return command;
}

}  // namespace

void AddMemoryCommands(CLI::App& app, CommandSet& set) {
    auto a = std::make_shared<MemoryArgs>();
    AddMemoryCommand(app, set, "backup", "save the printer's settings as a file of commands that restores them", &RunBackup, a)
        ->add_option("FILE", a->first, "the backup file to write (FILE.bak)")->required();

    // A fresh object for each command, so the options of one can't write into another's. The one
    // before lives on in its lambda.
    a = std::make_shared<MemoryArgs>();
    AddMemoryCommand(app, set, "restore", "write a backup, logo or memory file back to the printer", &RunRestore, a)
        ->add_option("FILE", a->first, "the file to restore (FILE.bak)")->required();

    a = std::make_shared<MemoryArgs>();
    CLI::App* upload = AddMemoryCommand(app, set, "upload", "read a range of the printer's flash into an S-record file",
                                        &RunUpload, a);
    // RANGE must be added before FILE, as this order is the order on the command line.
    upload->add_option("RANGE", a->first, "ADDRESS:LENGTH in hexadecimal, e.g. 00000000:00010000")->required();
    upload->add_option("FILE", a->second, "the S-record file to write (FILE.mot)")->required();

    a = std::make_shared<MemoryArgs>();
    CLI::App* nv = AddMemoryCommand(app, set, "nv", "save an NV graphic of the printer as a BMP file", &RunNv, a);
    nv->add_option("KEY", a->first, "the graphic's key code, two characters (e.g. G1)")->required();
    nv->add_option("FILE", a->second, "the BMP file to write")->required();
    nv->add_flag("--text", a->textMode, "read it as hexadecimal text replies");

    a = std::make_shared<MemoryArgs>();
    AddMemoryCommand(app, set, "keycodes", "list the key codes of the printer's NV graphics", &RunKeycodes, a);

    a = std::make_shared<MemoryArgs>();
    CLI::App* customize = AddMemoryCommand(app, set, "customize",
                                           "show the printer's customize values; with FILE also save commands that restore them",
                                           &RunCustomize, a);
    // Not required, unlike the FILE of the others: left out, first stays empty and RunCustomize
    // only shows the values.
    customize->add_option("FILE", a->first, "the command file to write");
    customize->add_flag("--no-watermark", a->noWatermark, "leave the watermark out");
}

}  // namespace qvcli
