// UsbKindSwitch: a printer that comes back from a restart on the other USB
// kind. A reset request on the driver endpoint unplugs it and, after the
// restart time, plugs in the printer-class device (and the other way round),
// as a printer whose USB mode setting changed would.
#pragma once
#include <cstdint>

#include "usb_driver_endpoint.h"
#include "usb_printer_class_endpoint.h"

namespace qvsim {

class UsbKindSwitch {
public:
    UsbKindSwitch(UsbDriverEndpoint& driver, UsbPrinterClassEndpoint& printerClass, uint32_t restartMs);
    ~UsbKindSwitch();   // removes the hooks
    // A restart that comes back on the other kind: whichever is plugged goes
    // now, the other appears after ms. Safe from a model hook.
    void Restart(uint32_t ms);

private:
    UsbDriverEndpoint& m_driver;
    UsbPrinterClassEndpoint& m_printerClass;
};

}  // namespace qvsim
