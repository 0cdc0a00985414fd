// The class of each interface kind. A kind whose class is not built yet
// answers null, and the port table leaves its entry empty.
#include "comm/port_table.h"
#include "comm/qvlnk.h"
#include "transports/qvcom.h"
#include "transports/qvnet.h"
#include "transports/qvusb.h"
#include "transports/qvusbprn.h"

TQVLNK* CreateTransport(int32_t kind, int32_t index) {
    switch (kind) {
        case IF_COM: return new TQVCOM(index);
        case IF_USB: return new TQVUSB(index);
        case IF_NET: return new TQVNET(index);
        case IF_USBPRN: return new TQVUSBPRN(index);
        default:
            return nullptr;
    }
}
