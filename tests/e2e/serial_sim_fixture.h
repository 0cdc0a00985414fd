// A simulated printer on a real pty, mapped as a COM port for the library
// through a device-map file in a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "printer_model.h"
#include "pty_front_end.h"
#include "qvlnkapi.h"

namespace qvtest {

// A whole file as bytes ("" when it cannot be read).
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits up to 3 s for what the printer received to end with tail. Bytes of
// an earlier call may still come in after a ClearReceived, so only the end
// is compared.
inline bool ReceivedEndsWith(qvsim::PrinterModel& model, const std::string& tail) {
    for (int waited = 0;; waited += 10) {
        qvsim::Bytes got = model.Received();
        if (got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
            return true;
        if (waited >= 3000) return false;
        model.WaitReceived(got.size() + 1, 10);
    }
}

// One printer: the model and its pty, started at construction.
struct SimPrinter {
    explicit SimPrinter(qvsim::PrinterProfile profile = qvsim::PrinterProfile())
        : model(std::move(profile)), pty(model) {
        std::string error;
        started = pty.Start(&error);
        EXPECT_TRUE(started) << error;
    }
    qvsim::PrinterModel model;
    qvsim::PtyFrontEnd pty;
    bool started = false;
};

// QVLNK_DEVICE_MAP pointing at a file of NAME=target lines in a fresh
// temporary folder, QVLNK_DEVICE_MAP_ONLY=1; both restored afterwards.
class DeviceMap {
public:
    DeviceMap() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvlnk-map-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        const char* made = ::mkdtemp(buf.data());
        EXPECT_NE(made, nullptr);
        m_dir = made ? made : "";
        m_file = m_dir / "devices.map";
        Save("QVLNK_DEVICE_MAP", &m_oldMap);
        Save("QVLNK_DEVICE_MAP_ONLY", &m_oldOnly);
        ::setenv("QVLNK_DEVICE_MAP", m_file.c_str(), 1);
        ::setenv("QVLNK_DEVICE_MAP_ONLY", "1", 1);
        Write();
    }
    ~DeviceMap() {
        Restore("QVLNK_DEVICE_MAP", m_oldMap);
        Restore("QVLNK_DEVICE_MAP_ONLY", m_oldOnly);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    void Add(const std::string& name, const std::string& target) {
        m_lines.push_back(name + "=" + target);
        Write();
    }
    // Points an existing name somewhere else (another device took the port).
    void Replace(const std::string& name, const std::string& target) {
        for (std::string& l : m_lines)
            if (l.rfind(name + "=", 0) == 0) l = name + "=" + target;
        Write();
    }
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    void Write() {
        std::ofstream out(m_file, std::ios::trunc);
        for (const std::string& l : m_lines) out << l << "\n";
    }
    static void Save(const char* name, std::unique_ptr<std::string>* slot) {
        const char* v = std::getenv(name);
        if (v) *slot = std::make_unique<std::string>(v);
    }
    static void Restore(const char* name, const std::unique_ptr<std::string>& v) {
        if (v) ::setenv(name, v->c_str(), 1);
        else ::unsetenv(name);
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_file;
    std::vector<std::string> m_lines;
    std::unique_ptr<std::string> m_oldMap, m_oldOnly;
};

// A COM_SETTING for a serial port at 19200 8N1 without flow control.
inline COMM_SETTING SerialSetting(int32_t comPort, int32_t synchro) {
    COMM_SETTING s{};
    s.IF = IF_COM;
    s.Synchro = synchro;
    s.ComPort = comPort;
    s.BaudRate = 4;
    s.ByteSize = 8;
    s.Parity = 0;
    s.StopBit = 0;
    s.FlowControl = 1;
    return s;
}

}  // namespace qvtest
