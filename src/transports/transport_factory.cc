// The class of each interface kind. A kind whose class is not built yet
// answers null, and the port table leaves its entry empty.
#include "transports/transport_factory.h"

#include "comm/qvlnk.h"
#include "transports/qvcom.h"
#include "transports/qvlpt.h"
#include "transports/qvlrs2.h"
#include "transports/qvph2.h"
#include "transports/qvnet.h"
#include "transports/qvusb.h"
#include "transports/qvusbprn.h"

TQVLNK* CreateTransport(int32_t kind, int32_t index) {
    switch (kind) {
        case IF_COM: return new TQVCOM(index);
        case IF_LPT: return new TQVLPT(index);
        case IF_USB: return new TQVUSB(index);
        case IF_NET: return new TQVNET(index);
        case IF_USBPRN: return new TQVUSBPRN(index);
        case IF_PH: return new TQVPH(index);
        case IF_LRS: return new TQVLRS(index);
        case IF_PH2: return new TQVPH2(index);
        case IF_LRS2: return new TQVLRS2(index);
        default:
            return nullptr;
    }
}
