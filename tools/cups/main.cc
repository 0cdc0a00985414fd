// qvlnk: the CUPS backend for the maker's receipt printers, over the handle
// interface. Without arguments it lists the printers and ports it can reach;
// with a job's arguments (job-id user title copies options [file]) it sends
// the job to DEVICE_URI and reports the printer's status to CUPS as
// printer-state-reasons, holding the job while the printer is not ready.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "backend_codes.h"
#include "device_list.h"
#include "device_uri.h"
#include "job_sender.h"

namespace {

void OnTerm(int) { qvcups::g_cancelled = 1; }

int DiscoverTimeoutMs() {
    const char* v = std::getenv("QVLNK_DISCOVER_TIMEOUT_MS");
    if (!v || !*v) return 3000;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms < 0 || ms > 60000) {
        std::fprintf(stderr, "DEBUG: ignoring QVLNK_DISCOVER_TIMEOUT_MS=\"%s\" (0..60000)\n", v);
        return 3000;
    }
    return static_cast<int>(ms);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stderr, nullptr, _IOLBF, 0);
    if (argc == 1) return qvcups::ListDevices(DiscoverTimeoutMs());
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return qvcups::kBackendFailed;
    }

    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait or read ends at once
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const char* env = std::getenv("DEVICE_URI");
    std::string uriText = env && *env ? env : (std::strchr(argv[0], ':') ? argv[0] : "");
    if (uriText.empty()) {
        std::fprintf(stderr, "ERROR: No device URI (DEVICE_URI is not set)\n");
        return qvcups::kBackendStop;
    }
    qvcups::DeviceUri uri;
    std::string error;
    if (!qvcups::ParseDeviceUri(uriText, &uri, &error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return qvcups::kBackendStop;
    }
    std::fprintf(stderr, "DEBUG: target %s, status every %d ms\n", uri.target.c_str(), uri.pollMs);

    int copies = 1;
    int fd = 0;
    const char* name = "standard input";
    if (argc == 7) {
        // Copies are the backend's to make only when it has the file.
        copies = std::atoi(argv[4]);
        if (copies < 1) copies = 1;
        name = argv[6];
        fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "ERROR: open %s: %s\n", name, std::strerror(errno));
            return qvcups::kBackendFailed;
        }
    }

    qvcups::JobSender sender(uri);
    int result = qvcups::kBackendOk;
    for (int copy = 1; copy <= copies && result == qvcups::kBackendOk && !qvcups::g_cancelled; ++copy) {
        if (copies > 1) std::fprintf(stderr, "INFO: Copy %d of %d\n", copy, copies);
        if (copy > 1 && lseek(fd, 0, SEEK_SET) < 0) {
            std::fprintf(stderr, "ERROR: rewind %s: %s\n", name, std::strerror(errno));
            result = qvcups::kBackendFailed;
            break;
        }
        result = sender.Send(fd, name);
    }
    if (fd > 0) close(fd);
    if (qvcups::g_cancelled) {
        // CUPS has already decided what becomes of the job.
        std::fprintf(stderr, "INFO: Job cancelled\n");
        return qvcups::kBackendOk;
    }
    return result;
}
