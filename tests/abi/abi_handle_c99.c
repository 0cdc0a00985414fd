/* The handle header as a C99 program sees it (with the classic header
 * beside it, in either order), linked against the shared library. */
#include <stdio.h>
#include <string.h>

#include "qvlnk.h"
#include "qvlnkapi.h"
#include "qvlnk.h"

static int failures = 0;

static void expect(const char *what, int ok) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    qvlnk_options opts;
    qvlnk_printer *p = (qvlnk_printer *)&opts; /* overwritten with null by a failed open */
    int32_t kind = -7;
    qvlnk_result r;

    qvlnk_options_init(&opts);
    expect("options size", opts.size == sizeof opts);
    expect("version", qvlnk_version() != NULL && strchr(qvlnk_version(), '.') != NULL);
    expect("strerror", strcmp(qvlnk_strerror(QVLNK_ERR_TIMEOUT), "timeout") == 0);
    expect("check target", qvlnk_check_target("tcp://127.0.0.2", &kind) == QVLNK_OK && kind == QVLNK_KIND_NET);
    r = qvlnk_open("tcp://127.0.0.256", &opts, &p);
    expect("bad octet refused", r == QVLNK_ERR_INVALID_ARGUMENT && p == NULL);
    expect("its reason", strstr(qvlnk_last_error(NULL), "256") != NULL);
    expect("close null", qvlnk_close(NULL) == QVLNK_OK);
    expect("kinds as IF_*", QVLNK_KIND_USBPRN == IF_USBPRN && QVLNK_RESPONSE_BLOCK == RESPONSE_BLOCK);
    return failures ? 1 : 0;
}
