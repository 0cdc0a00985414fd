// TCustomizeCommandFile: the file of printer commands that sets a printer
// back to the customize settings read from it. The command forms are built
// here; the reader decides which go in. Without a file (it could not be
// created) every write is dropped, so the reader still fills its record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_access.h"

class TCustomizeCommandFile {
public:
    using Bytes = std::vector<uint8_t>;

    // Creates (or truncates) the file. False when it cannot be created.
    bool Create(const std::string& path);
    // Appends bytes; false when there is no file or writing failed.
    bool Put(const Bytes& bytes);
    // False when there was no file or a write or the close failed.
    bool Close();
    bool IsOpen() const { return m_open; }
    // Why the file was not created or not written whole (the system's
    // reason at the first failure, naming the file); "" while all went well.
    const std::string& Error() const { return m_error; }

    static Bytes Head();
    static Bytes TopLogoSet(uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4);
    static Bytes TopLogoNone();
    static Bytes BottomLogoSet(uint8_t b1, uint8_t b2, uint8_t b3);
    static Bytes BottomLogoNone();
    static Bytes Extension(const uint8_t e[5]);
    // The watermark part: its opening, the set or none form, its closing.
    static Bytes WatermarkSet(const uint8_t w[5], uint16_t p, uint16_t q);
    static Bytes WatermarkNone();
    static Bytes ValuesHead();
    static Bytes Value(uint8_t code, uint16_t value);
    static Bytes End();

private:
    qvplatform::TWriteFile m_file;
    bool m_open = false;
    bool m_failed = false;
    std::string m_error;
};
