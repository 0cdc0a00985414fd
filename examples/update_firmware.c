/* Updates a printer's firmware with a progress line.
 * Usage: update_firmware TARGET FILE... */
#include <stdio.h>

#include <qvlnk.h>

/* Hands every argument after the target to a single qvlnk_update call, which reports through two
   callbacks on stderr; stdout gets just the result code. The exit status is 2 for bad usage, 1 for
   a failed open or update, otherwise 0. */
static void QVLNK_CDECL on_progress(const qvlnk_progress *pr, void *user) {
    static const char *const phases[] = {"identify", "write", "mode out", "restart", "done"};
    const char *phase = pr->phase >= 0 && pr->phase <= 4 ? phases[pr->phase] : "?";
    (void)user;
    fprintf(stderr, "\r%-8s %5.1f%%  %s", phase, pr->percent, pr->file_name ? pr->file_name : "");
    fflush(stderr);
}

static void QVLNK_CDECL on_message(const char *text, void *user) {
    (void)user;
    /* The leading newline leaves the progress line, which \r keeps rewriting in place. */
    fprintf(stderr, "\n%s\n", text);
}

int main(int argc, char **argv) {
    qvlnk_printer *p = NULL;
    qvlnk_update_options opts;
    qvlnk_update_result result;
    qvlnk_result r;
    if (argc < 3) {
        fprintf(stderr, "usage: %s TARGET FILE...\n", argv[0]);
        return 2;
    }
    if (qvlnk_open(argv[1], NULL, &p) != QVLNK_OK) {
        fprintf(stderr, "update_firmware: %s\n", qvlnk_last_error(NULL));
        return 1;
    }
    /* Initialise first, then set callbacks, so the defaults cannot overwrite them. */
    qvlnk_update_options_init(&opts);
    opts.progress = on_progress;
    opts.message = on_message;
    qvlnk_update_result_init(&result);
    /* With argc 4, two files are passed, starting at argv[2]. */
    r = qvlnk_update(p, (const char *const *)&argv[2], (size_t)(argc - 2), &opts, &result);
    fprintf(stderr, "\n");
    /* Read the error before qvlnk_close ends the use of p. */
    if (r != QVLNK_OK) fprintf(stderr, "update_firmware: %s\n", qvlnk_last_error(p));
    printf("writer result %d\n", (int)result.code);
    qvlnk_close(p);
    return r == QVLNK_OK ? 0 : 1;
}
