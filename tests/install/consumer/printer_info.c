/* Prints a network printer's name and firmware version: the README's
 * example, built against an installed qvlnkapi. Usage: printer_info ADDRESS */
#include <stdio.h>
#include <qvlnkapi.h>

int main(int argc, char **argv)
{
    PORT_DESIGNATION port = {3, argc > 1 ? argv[1] : "", 0, 0, 8, 0};
    PRINTER_INFO info;
    if (GetPrinterInfo(&port, &info) != 1) {
        fprintf(stderr, "no printer answers at %s\n", port.szPortName);
        return 1;
    }
    printf("%s %s\n", info.szPrinterName, info.szMainVersion);
    return 0;
}
