/* The handle interface of qvlnkapi.dll as a Windows program sees it, against
 * the Linux simulated printer (handle_e2e.sh starts it):
 *
 *   handle_check offline ADDRESS   target texts, and the codes and reasons
 *                                  for a target refused and one absent
 *                                  (ADDRESS: a 127.x address nobody serves)
 *   handle_check two ADDRESS1 ADDRESS2   two handles open at once
 *   handle_check com COMn          one handle on a serial port
 *
 * Prints what it checked; exits 0 when all held. C99, the public header and
 * the import library only, as a user's program is built. */
#include <stdio.h>
#include <string.h>

#include "qvlnk.h"

static int failures;

static void expect(int ok, const char *what, const char *detail)
{
    printf("%s: %s%s%s\n", ok ? "ok" : "FAILED", what, detail ? " -- " : "", detail ? detail : "");
    if (!ok)
        failures++;
}

static int contains(const char *text, const char *part)
{
    return text != NULL && strstr(text, part) != NULL;
}

static void check_offline(const char *address)
{
    static const struct { const char *target; int32_t kind; } good[] = {
        {"tcp://127.0.0.2", QVLNK_KIND_NET},
        {"TCP://127.10.20.30:9101", QVLNK_KIND_NET},
        {"COM5", QVLNK_KIND_SERIAL},
        {"com12", QVLNK_KIND_SERIAL},
        {"usb:0", QVLNK_KIND_USB},
    };
    static const struct { const char *target; const char *reason; } bad[] = {
        {"tcp://127.0.0.256", "bad octet \"256\""},
        {"tcp://127.0.0.1:65536", "bad TCP port \"65536\""},
        {"udp://127.0.0.1", "unknown scheme \"udp\""},
        {"", "empty"},
    };
    char buf[512];
    size_t i;
    for (i = 0; i < sizeof good / sizeof good[0]; i++) {
        int32_t kind = -2;
        qvlnk_result r = qvlnk_check_target(good[i].target, &kind);
        snprintf(buf, sizeof buf, "result %d kind %d (%s)", (int)r, (int)kind, qvlnk_last_error(NULL));
        expect(r == QVLNK_OK && kind == good[i].kind, good[i].target, buf);
    }
    for (i = 0; i < sizeof bad / sizeof bad[0]; i++) {
        int32_t kind = -2;
        qvlnk_result r = qvlnk_check_target(bad[i].target, &kind);
        const char *why = qvlnk_last_error(NULL);
        snprintf(buf, sizeof buf, "result %d: %s", (int)r, why);
        expect(r == QVLNK_ERR_INVALID_ARGUMENT && contains(why, bad[i].reason), bad[i].target, buf);
    }

    qvlnk_printer *p = NULL;
    char target[64];
    snprintf(target, sizeof target, "tcp://%s", address);
    qvlnk_result r = qvlnk_open(target, NULL, &p);
    snprintf(buf, sizeof buf, "result %d (%s): %s", (int)r, qvlnk_strerror(r), qvlnk_last_error(NULL));
    expect(r == QVLNK_ERR_REFUSED && p == NULL && contains(qvlnk_last_error(NULL), address),
           "no printer at the address is refused, the reason naming it", buf);

    /* No device link: the port is not there. */
    r = qvlnk_open("COM199", NULL, &p);
    snprintf(buf, sizeof buf, "result %d (%s): %s", (int)r, qvlnk_strerror(r), qvlnk_last_error(NULL));
    expect(r == QVLNK_ERR_NOT_FOUND && p == NULL && contains(qvlnk_last_error(NULL), "COM199"),
           "an absent serial port is not found, the reason naming it", buf);

    expect(qvlnk_open(target, NULL, NULL) == QVLNK_ERR_INVALID_ARGUMENT, "a null handle pointer", NULL);
    expect(strlen(qvlnk_strerror(QVLNK_ERR_TIMEOUT)) > 0 && strlen(qvlnk_version()) > 0,
           "texts for codes and the version", qvlnk_version());
}

/* Opens TARGET and reads its status and identity; the handle stays open. */
static qvlnk_printer *open_and_ask(const char *target)
{
    char buf[512];
    qvlnk_printer *p = NULL;
    qvlnk_result r = qvlnk_open(target, NULL, &p);
    snprintf(buf, sizeof buf, "result %d: %s", (int)r, qvlnk_last_error(NULL));
    expect(r == QVLNK_OK && p != NULL, target, buf);
    if (p == NULL)
        return NULL;
    qvlnk_printer_status st;
    qvlnk_printer_status_init(&st);
    r = qvlnk_status(p, &st);
    snprintf(buf, sizeof buf, "result %d online %d raw %02X %02X %02X %02X: %s", (int)r, (int)st.online,
             st.raw[0], st.raw[1], st.raw[2], st.raw[3], qvlnk_last_error(p));
    expect(r == QVLNK_OK && st.online == 1 && st.paper_end == 0, "status", buf);
    qvlnk_printer_info info;
    qvlnk_printer_info_init(&info);
    r = qvlnk_info(p, &info);
    snprintf(buf, sizeof buf, "result %d name \"%s\" id 0x%02X target \"%s\": %s", (int)r, info.printer_name,
             (unsigned)info.printer_id, info.target, qvlnk_last_error(p));
    expect(r == QVLNK_OK && strcmp(info.printer_name, "QV-SIM") == 0 && info.printer_id == 0x3A &&
           strcmp(info.target, target) == 0, "identity", buf);
    return p;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "offline") == 0) {
        check_offline(argv[2]);
    } else if (argc == 4 && strcmp(argv[1], "two") == 0) {
        char a[64], b[64];
        snprintf(a, sizeof a, "tcp://%s", argv[2]);
        snprintf(b, sizeof b, "tcp://%s", argv[3]);
        qvlnk_printer *pa = open_and_ask(a);
        qvlnk_printer *pb = open_and_ask(b);
        /* Both still answer with the other open. */
        if (pa != NULL) {
            qvlnk_printer_status st;
            qvlnk_printer_status_init(&st);
            expect(qvlnk_status(pa, &st) == QVLNK_OK, "the first again, the second open", qvlnk_last_error(pa));
        }
        expect(pa == NULL || qvlnk_close(pa) == QVLNK_OK, "close the first", NULL);
        expect(pb == NULL || qvlnk_close(pb) == QVLNK_OK, "close the second", NULL);
    } else if (argc == 3 && strcmp(argv[1], "com") == 0) {
        qvlnk_printer *p = open_and_ask(argv[2]);
        if (p != NULL)
            expect(qvlnk_kind(p) == QVLNK_KIND_SERIAL, "a serial handle", NULL);
        expect(p == NULL || qvlnk_close(p) == QVLNK_OK, "close", NULL);
    } else {
        fprintf(stderr, "usage: handle_check offline ADDRESS | two ADDRESS1 ADDRESS2 | com COMn\n");
        return 2;
    }
    printf("handle_check: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
