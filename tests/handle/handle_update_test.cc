// Firmware updates on handles: the writer runs on the handle's own
// transport, reports progress and messages to the call's callbacks only,
// and two handles update two printers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/port_designation.h"
#include "e2e/update_fixture.h"
#include "handle_fixture.h"
#include "qvlnk.h"
#include "qvlnkapi.h"

using namespace qvhandle;
using namespace qvupdate;

namespace {

// What the callbacks of one update run collect. Both vectors grow together under the lock, so
// names[i] belongs to seen[i]; the checks after the run depend on that pairing.
struct Progress {
    std::mutex lock;
    std::vector<qvlnk_progress> seen;
    std::vector<std::string> names;
    std::string messages;
};

// The user pointer is the run's own Progress, so no global is needed to tell two runs apart. The
// name goes into its own std::string, so it can be read after the run without relying on memory
// behind the callback's argument.
void QVLNK_CDECL OnProgress(const qvlnk_progress* p, void* user) {
    auto* pr = static_cast<Progress*>(user);
    std::lock_guard<std::mutex> g(pr->lock);
    pr->seen.push_back(*p);
    pr->names.emplace_back(p->file_name);
}

// Pieces are joined without a separator, in order of arrival; the tests search the joined text and
// print it when a check fails.
void QVLNK_CDECL OnMessage(const char* text, void* user) {
    auto* pr = static_cast<Progress*>(user);
    std::lock_guard<std::mutex> g(pr->lock);
    pr->messages += text;
}

// ClassicProgress has no user pointer, so its count has to be global. It is atomic because two
// runs are active at once.
std::atomic<int> g_classicProgress{0};
void QVLNK_CALLBACK ClassicProgress(int32_t) { ++g_classicProgress; }

// The three firmware files on disk, in the order they are handed to the writer: paths[2] is the
// main file, which progress reports as file_index 3. The pointers in argv refer to the strings in
// paths, so paths must not change after construction, and a copied Files would still point into
// the original.
struct Files {
    UpdateSet set;
    TempFolder dir;
    std::vector<std::string> paths;
    std::vector<const char*> argv;
    Files() {
        paths = {dir.Write("rewrite.mot", set.rewrite.text), dir.Write("boot.mot", set.boot.text),
                 dir.Write("main.mot", set.main.text)};
        // Filled only once paths is complete: a later growth of paths could move its strings and
        // leave these pointers dangling.
        for (const std::string& p : paths) argv.push_back(p.c_str());
    }
};

TEST(HandleUpdate, TwoHandlesUpdateTwoPrintersAtOnceWithTheirOwnProgress) {
    Files files;
    NetUpdatePrinter a(Address(41)), b(Address(42));
    g_classicProgress = 0;
    // Registered before either thread starts and removed only after both are joined, so a count of
    // zero covers the whole of both runs.
    RegisteredCallbackProgress(&ClassicProgress);
    Progress pa, pb;
    qvlnk_update_result ra, rb;
    // Starting from an error means that a code a thread did not set cannot pass for success.
    qvlnk_result ca = QVLNK_ERR_INTERNAL, cb = QVLNK_ERR_INTERNAL;
    // Runs in each thread with its own address, Progress, result and code; only files is shared,
    // and it is just read. Failures go into *code, and the main thread checks them after the
    // joins.
    auto run = [&](const std::string& address, Progress* pr, qvlnk_update_result* res, qvlnk_result* code) {
        Handle h("tcp://" + address);
        if (h.result != QVLNK_OK) {
            *code = h.result;
            return;
        }
        qvlnk_update_options o;
        qvlnk_update_options_init(&o);
        o.progress = &OnProgress;
        o.message = &OnMessage;
        // This pointer is what keeps the progress and messages of the two runs apart, as both use
        // the same two callback functions.
        o.user = pr;
        qvlnk_update_result_init(res);
        *code = qvlnk_update(h.p, files.argv.data(), files.argv.size(), &o, res);
        // The handle is usable after the run (it opens again).
        qvlnk_printer_info info;
        qvlnk_printer_info_init(&info);
        // Both checks replace only QVLNK_OK, so an earlier failure keeps its code. The version is
        // compared only after qvlnk_info has succeeded.
        if (*code == QVLNK_OK && qvlnk_info(h.p, &info) != QVLNK_OK) *code = QVLNK_ERR_INTERNAL;
        if (*code == QVLNK_OK && std::string(info.main_version) != "3.10 ESC/POS") *code = QVLNK_ERR_PROTOCOL;
    };
    std::thread ta(run, Address(41), &pa, &ra, &ca), tb(run, Address(42), &pb, &rb, &cb);
    ta.join();
    tb.join();
    CancelledCallbackProgress();
    EXPECT_EQ(ca, QVLNK_OK) << ra.code << " " << ra.message << pa.messages;
    EXPECT_EQ(cb, QVLNK_OK) << rb.code << " " << rb.message << pb.messages;
    EXPECT_EQ(ra.code, 0);
    EXPECT_EQ(ra.files_written, 3);
    EXPECT_EQ(ra.files_skipped, 0);
    EXPECT_NE(std::string(ra.message).find("INFORMATION : "), std::string::npos) << ra.message << "\n---\n" << pa.messages;
    ExpectFlashHolds(a.model, files.set.main);
    ExpectFlashHolds(b.model, files.set.main);
    // Nothing reached the classic callback.
    EXPECT_EQ(g_classicProgress.load(), 0);
    for (Progress* pr : {&pa, &pb}) {
        ASSERT_FALSE(pr->seen.empty());
        EXPECT_EQ(pr->seen.back().permille, 1000);
        EXPECT_EQ(pr->seen.back().phase, QVLNK_PHASE_DONE);
        // Permille covers the whole run, not one file: it may repeat but must not fall when the
        // next file begins, and it ends at 1000. Percent is the same number with one decimal, so
        // 125 permille is 12.5.
        int last = 0;
        // Without this flag the checks inside the loop would pass unnoticed if no write report for
        // the third file ever came.
        bool sawWrite = false;
        for (size_t i = 0; i < pr->seen.size(); ++i) {
            const qvlnk_progress& p = pr->seen[i];
            EXPECT_GE(p.permille, last) << i << " phase " << p.phase << " k " << p.file_index << " N " << p.file_count;
            last = p.permille;
            EXPECT_DOUBLE_EQ(p.percent, p.permille / 10.0);
            if (p.phase == QVLNK_PHASE_WRITE && p.file_index == 3) {
                sawWrite = true;
                EXPECT_EQ(pr->names[i], "main.mot");
                EXPECT_EQ(p.file_count, 3);
                EXPECT_GT(p.bytes_total, 0u);
                EXPECT_LE(p.bytes_done, p.bytes_total);
            }
        }
        EXPECT_TRUE(sawWrite);
        EXPECT_NE(pr->messages.find("[Firmware File]"), std::string::npos);
    }
}

// The classic exports' writer and a handle's run side by side in one
// process: each drives its own printer and reports to its own receivers.
TEST(HandleUpdate, AClassicUpdateBesideAHandleUpdate) {
    Files files;
    NetUpdatePrinter classic(Address(46)), handle(Address(47));
    g_classicProgress = 0;
    RegisteredCallbackProgress(&ClassicProgress);
    // The classic exports take one file: the set as a package.
    const std::string zip = files.dir.Path("package.zip");
    std::vector<fwmake::ZipEntry> members;
    for (const char* name : {"rewrite.mot", "boot.mot", "main.mot"}) {
        std::ifstream f(files.dir.Path(name), std::ios::binary);
        members.push_back({name, fwmake::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>())});
    }
    ASSERT_TRUE(fwmake::WriteZip(zip, members));
    int32_t classicCode = -1;
    std::thread exports([&] {
        const std::string address = Address(46);
        PORT_DESIGNATION port{PD_ETHERNET, address.c_str(), 3, 0, 8, 0};
        classicCode = FirmwareUpdate(zip.c_str(), &port);
    });
    Progress pr;
    qvlnk_update_result res;
    qvlnk_update_result_init(&res);
    qvlnk_result code = QVLNK_ERR_INTERNAL;
    {
        Handle h("tcp://" + Address(47));
        ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
        qvlnk_update_options o;
        qvlnk_update_options_init(&o);
        o.progress = &OnProgress;
        o.user = &pr;
        code = qvlnk_update(h.p, files.argv.data(), files.argv.size(), &o, &res);
    }
    exports.join();
    CancelledCallbackProgress();
    EXPECT_EQ(code, QVLNK_OK) << res.code << " " << res.message;
    EXPECT_EQ(classicCode, 0);
    ExpectFlashHolds(classic.model, files.set.main);
    ExpectFlashHolds(handle.model, files.set.main);
    // The classic run reported to the registered callback, the handle's to its own.
    EXPECT_GT(g_classicProgress.load(), 0);
    ASSERT_FALSE(pr.seen.empty());
    EXPECT_EQ(pr.seen.back().phase, QVLNK_PHASE_DONE);
}

struct CloseFromProgress {
    qvlnk_printer* p = nullptr;
    std::atomic<qvlnk_result> inner{QVLNK_OK};
    std::atomic<bool> called{false};
};

void QVLNK_CDECL CloseOnFirstProgress(const qvlnk_progress* p, void* user) {
    auto* c = static_cast<CloseFromProgress*>(user);
    if (p->permille < 50 || c->called.exchange(true)) return;
    c->inner = qvlnk_close(c->p);
}

// qvlnk_close from the run's own callback is refused as busy before it
// does anything: the run goes on to its end.
TEST(HandleUpdate, ACloseFromTheRunsOwnCallbackIsBusyAndStopsNothing) {
    Files files;
    NetUpdatePrinter printer(Address(48));
    Handle h("tcp://" + Address(48));
    ASSERT_EQ(h.result, QVLNK_OK) << Reason(nullptr);
    CloseFromProgress c;
    c.p = h.p;
    qvlnk_update_options o;
    qvlnk_update_options_init(&o);
    o.progress = &CloseOnFirstProgress;
    o.user = &c;
    qvlnk_update_result res;
    qvlnk_update_result_init(&res);
    EXPECT_EQ(qvlnk_update(h.p, files.argv.data(), files.argv.size(), &o, &res), QVLNK_OK) << res.code << " " << res.message;
    EXPECT_TRUE(c.called.load());
    EXPECT_EQ(c.inner.load(), QVLNK_ERR_BUSY);
    EXPECT_EQ(res.code, 0);
    ExpectFlashHolds(printer.model, files.set.main);
}

TEST(HandleUpdate, SerialByPathAndAComparisonAndAFailedRun) {
    Files files;
    PtyPrinter pty(OldPrinter());
    pty.model.Extension<qvsim::MemoryModeState>();
    Handle h(pty.target + "?baud=19200");
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    qvlnk_update_result res;
    qvlnk_update_result_init(&res);
    // Older than the file: 501.
    EXPECT_EQ(qvlnk_compare(h.p, files.paths[2].c_str(), nullptr, &res), QVLNK_OK) << qvlnk_last_error(h.p) << res.message;
    // The call itself returns QVLNK_OK; the outcome of the comparison is in res.code.
    EXPECT_EQ(res.code, 501) << res.message;
    EXPECT_EQ(qvlnk_update(h.p, files.argv.data(), files.argv.size(), nullptr, &res), QVLNK_OK)
        << qvlnk_last_error(h.p) << " " << res.message;
    ExpectFlashHolds(pty.model, files.set.main);
    // A file that is not there is refused before the printer is touched.
    const char* missing[] = {"/nonexistent/qvlnk-no-such.mot"};
    EXPECT_EQ(qvlnk_update(h.p, missing, 1, nullptr, &res), QVLNK_ERR_FILE);
    EXPECT_NE(std::string(qvlnk_last_error(h.p)).find("/nonexistent/qvlnk-no-such.mot: No such file"), std::string::npos)
        << qvlnk_last_error(h.p);
    EXPECT_EQ(res.code, 200);
    // A file for another printer: the writer's failure, with its code and message.
    fwmake::Mot other;
    other.Title(0x3B, "FW-OTHER");
    other.Info(fwmake::Info06Data('M', 0x50, "9.00 ESC", "QV-OTHER"));
    other.Rec(0x200000, fwmake::Pattern(64, 3));
    other.End();
    std::string otherPath = files.dir.Write("other.mot", other.text);
    const char* wrong[] = {otherPath.c_str()};
    EXPECT_EQ(qvlnk_update(h.p, wrong, 1, nullptr, &res), QVLNK_ERR_FIRMWARE);
    EXPECT_GE(res.code, 100);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(std::string(res.message).rfind("ERROR : ", 0), 0u) << res.message;
    EXPECT_NE(std::string(qvlnk_last_error(h.p)).find("the firmware writer ended with " + std::to_string(res.code)),
              std::string::npos)
        << qvlnk_last_error(h.p);
    // The handle still talks to the printer.
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    EXPECT_EQ(qvlnk_status(h.p, &st), QVLNK_OK) << qvlnk_last_error(h.p);
}

}  // namespace

namespace {

// Written by the progress callback and read by the cancelling thread without a lock, hence the
// atomics.
struct CancelWatch {
    std::atomic<int> permille{0};
    std::atomic<int> file{0};
};

void QVLNK_CDECL WatchProgress(const qvlnk_progress* p, void* user) {
    auto* w = static_cast<CancelWatch*>(user);
    // Permille is stored before the file index, and the cancelling thread reads them the other way
    // round. Once it sees file 3, the permille it reads is at least as new as that report.
    w->permille = p->permille;
    w->file = p->file_index;
}

TEST(HandleUpdate, ACancelFromAnotherThreadStopsTheRunWithTheWritersMessage) {
    Files files;
    NetUpdatePrinter printer(Address(44));
    Handle h("tcp://" + Address(44));
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    CancelWatch watch;
    qvlnk_update_options o;
    qvlnk_update_options_init(&o);
    o.progress = &WatchProgress;
    o.user = &watch;
    o.high_speed = 0;   // records: the main file takes long enough to be caught in the middle
    qvlnk_update_result res;
    qvlnk_update_result_init(&res);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // Halfway through the main file (the third).
        while (!done && !(watch.file == 3 && watch.permille >= 500)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done) qvlnk_cancel(h.p);
    });
    qvlnk_result r = qvlnk_update(h.p, files.argv.data(), files.argv.size(), &o, &res);
    // Must be set before the join; if the run ended below the threshold, the cancelling thread
    // would otherwise wait forever.
    done = true;
    canceller.join();
    EXPECT_EQ(r, QVLNK_ERR_CANCELLED) << res.code << " " << res.message;
    EXPECT_EQ(res.code, 1006);
    EXPECT_NE(res.message[0], '\0');
    EXPECT_NE(std::string(qvlnk_last_error(h.p)).find("cancelled"), std::string::npos) << qvlnk_last_error(h.p);
    // Stopped before the main file was whole.
    qvsim::FlashCounts flash = qvsim::ReadFlashCounts(printer.model);
    EXPECT_LT(flash.transfersEnded, 3u);
}

// A printer that dies in the middle of the records (its connection reset,
// its status port silent): the writer's next send fails, and the run ends at
// once with the writer's send failure, as burnix over the same fault does,
// not with a resynchronisation against a connection that is gone.
TEST(HandleUpdate, APrinterThatDiesMidTransferEndsWithTheSendFailure) {
    Files files;
    NetUpdatePrinter printer(Address(45));
    Handle h("tcp://" + Address(45));
    ASSERT_EQ(h.result, QVLNK_OK) << qvlnk_last_error(nullptr);
    CancelWatch watch;
    qvlnk_update_options o;
    qvlnk_update_options_init(&o);
    o.progress = &WatchProgress;
    o.user = &watch;
    o.high_speed = 0;
    qvlnk_update_result res;
    qvlnk_update_result_init(&res);
    std::atomic<bool> done{false};
    std::thread killer([&] {
        while (!done && !(watch.file == 3 && watch.permille >= 300)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (done) return;
        // Bytes it never reads make its close a reset.
        printer.front.SetStall(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        printer.status.SetFault(qvsim::NetFault::Silent);
        printer.front.DropConnection();
    });
    qvlnk_result r = qvlnk_update(h.p, files.argv.data(), files.argv.size(), &o, &res);
    done = true;
    killer.join();
    EXPECT_NE(r, QVLNK_OK);
    EXPECT_EQ(res.code, 400) << res.message << "\n" << qvlnk_last_error(h.p);
}

}  // namespace
