/* Prints a short receipt and cuts the paper.
 * Usage: receipt TARGET   (e.g. receipt tcp://127.0.0.2) */
#include <stdio.h>
#include <string.h>

#include <qvlnk.h>

int main(int argc, char **argv) {
    static const char receipt[] =
        "\x1b@"                       /* initialise */
        "\x1b" "a\x01" "CORNER CAFE\n" /* centred */
        "\x1b" "a\x00"
        "1 x Coffee          2.50\n"
        "1 x Croissant       1.80\n"
        "TOTAL               4.30\n\n\n"
        "\x1dV\x41\x03";              /* feed and cut */
    qvlnk_printer *p = NULL;
    qvlnk_result r;
    if (argc != 2) {
        fprintf(stderr, "usage: %s TARGET\n", argv[0]);
        return 2;
    }
    r = qvlnk_open(argv[1], NULL, &p);
    if (r != QVLNK_OK) {
        fprintf(stderr, "receipt: %s\n", qvlnk_last_error(NULL));
        return 1;
    }
    /* The receipt holds NUL bytes: send its whole length. */
    r = qvlnk_write(p, receipt, sizeof receipt - 1, 5000);
    if (r != QVLNK_OK) fprintf(stderr, "receipt: %s\n", qvlnk_last_error(p));
    qvlnk_close(p);
    return r == QVLNK_OK ? 0 : 1;
}
