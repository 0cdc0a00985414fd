// A simulated printer on a pty mapped as COM1, and the library connected to
// it, for the serial benchmarks.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "printer_model.h"
#include "pty_front_end.h"
#include "qvlnkapi.h"

// Writes a per-process map file that points COM1 at the pty, so QVLNK_Open reaches the simulator.
// Started() covers that stage and Ok() the library connection, which stays false after -1 until
// Open succeeds. Environment and map name are process-wide, so rigs must not overlap.
class SerialBenchRig {
public:
    // Starts the printer; opens the library on it unless synchro is -1.
    explicit SerialBenchRig(int32_t synchro) : m_pty(m_model) {
        std::string error;
        if (!m_pty.Start(&error)) return;
        m_map = std::filesystem::temp_directory_path() / ("qvlnk-bench-" + std::to_string(::getpid()) + ".map");
        // The temporary stream closes at the end of this statement, so the map is complete before
        // the variables name it.
        std::ofstream(m_map) << "COM1=" << m_pty.Path() << "\n";
        ::setenv("QVLNK_DEVICE_MAP", m_map.c_str(), 1);
        ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
        m_started = true;
        if (synchro >= 0) Open(synchro);
    }
    bool Open(int32_t synchro) {
        COMM_SETTING s{};
        s.IF = IF_COM;
        s.Synchro = synchro;
        s.BaudRate = 7;
        s.ByteSize = 8;
        s.FlowControl = 1;
        // Without a started pty, && skips QVLNK_Open.
        m_open = m_started && QVLNK_Open(&s) == 1;
        return m_open;
    }
    void Close() {
        QVLNK_Close();
        m_open = false;
    }
    bool Started() const { return m_started; }
    ~SerialBenchRig() {
        QVLNK_Close();
        m_pty.Stop();
        std::error_code ec;
        std::filesystem::remove(m_map, ec);
    }
    bool Ok() const { return m_open; }
    qvsim::PrinterModel& Model() { return m_model; }
    qvsim::PtyFrontEnd& Pty() { return m_pty; }

private:
    // Declared before m_pty, which is built on it and is therefore destroyed first.
    qvsim::PrinterModel m_model;
    qvsim::PtyFrontEnd m_pty;
    std::filesystem::path m_map;
    bool m_open = false;
    bool m_started = false;
};
