/*
 * Swaps the two USB devices on a restart: the plugged one goes, the restart time passes, and the
 * other is plugged in. The reset hooks and Restart do this on a thread held by the endpoint that
 * goes away. The destructor therefore has to collect the threads of both endpoints.
 */
#include "usb_kind_switch.h"

#include <chrono>
#include <thread>

namespace qvsim {

UsbKindSwitch::UsbKindSwitch(UsbDriverEndpoint& driver, UsbPrinterClassEndpoint& printerClass, uint32_t restartMs)
    : m_driver(driver), m_printerClass(printerClass) {
    m_driver.SetOnReset([this, restartMs] {
        m_driver.Unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(restartMs));
        m_printerClass.Plug();
    });
    m_printerClass.SetOnReset([this, restartMs] {
        m_printerClass.Unplug();
        std::this_thread::sleep_for(std::chrono::milliseconds(restartMs));
        m_driver.Plug();
    });
}

void UsbKindSwitch::Restart(uint32_t ms) {
    // Decided at the call, not when the thread runs. With neither device plugged, the else branch
    // brings up the driver.
    if (m_driver.Plugged()) {
        m_driver.Defer([this, ms] {
            m_driver.Unplug();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            m_printerClass.Plug();
        });
    } else {
        m_printerClass.Defer([this, ms] {
            m_printerClass.Unplug();
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            m_driver.Plug();
        });
    }
}

UsbKindSwitch::~UsbKindSwitch() {
    // Cleared before the joins, so a late reset request can't start another swap.
    m_driver.SetOnReset(nullptr);
    m_printerClass.SetOnReset(nullptr);
    // A restart in progress uses both endpoints: let it finish first.
    m_driver.JoinResetHooks();
    m_printerClass.JoinResetHooks();
}

}  // namespace qvsim
