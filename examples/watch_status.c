/* Opens one printer handle, polls it in a loop with one output line per read, and closes it after
   a failed read too. The exit code is 2 for bad usage, 1 for a failed open or read, otherwise 0. */
#define _POSIX_C_SOURCE 200809L
/* Shows the printer's status, once or every second.
 * Usage: watch_status TARGET [COUNT]   (COUNT reads, one a second; default 1) */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <qvlnk.h>

static void pause_one_second(void) {
    struct timespec t = {1, 0};
    nanosleep(&t, NULL);
}

int main(int argc, char **argv) {
    qvlnk_printer *p = NULL;
    int count = argc > 2 ? atoi(argv[2]) : 1;
    int i, failed = 0;
    if (argc < 2 || argc > 3 || count < 1) {
        fprintf(stderr, "usage: %s TARGET [COUNT]\n", argv[0]);
        return 2;
    }
    if (qvlnk_open(argv[1], NULL, &p) != QVLNK_OK) {
        fprintf(stderr, "watch_status: %s\n", qvlnk_last_error(NULL));
        return 1;
    }
    for (i = 0; i < count; i++) {
        qvlnk_printer_status s;
        qvlnk_printer_status_init(&s);
        if (qvlnk_status(p, &s) != QVLNK_OK) {
            fprintf(stderr, "watch_status: %s\n", qvlnk_last_error(p));
            failed = 1;
            /* Leaves the loop instead of returning, so qvlnk_close still runs. */
            break;
        }
        printf("%s%s%s%s%s\n", s.online ? "online" : "offline", s.cover_open ? ", cover open" : "",
               s.paper_end ? ", paper end" : (s.paper_near_end ? ", paper near end" : ""),
               s.error ? ", error" : "", s.drawer_high ? ", drawer pin high" : "");
        /* Piped output is block-buffered, so without this the lines would arrive late. */
        fflush(stdout);
        /* No pause follows the last read: a count of 3 pauses twice. */
        if (i + 1 < count) pause_one_second();
    }
    qvlnk_close(p);
    return failed;
}
