// TFileCheck: firmware files loaded as an update's run loads them, with no
// port opened, each reported with what the writer reads from it. A file
// that does not load gets a one-line reason naming it (and, for a broken
// S-record file, the first bad line), so a program can refuse the files
// before a printer is touched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvlnk.h"

class TFileCheck {
public:
    // Loads files[0..n-1]; each loaded file (archive members one by one)
    // and the failing one go to callback. QVLNK_OK, or QVLNK_ERR_FILE at the
    // first file that does not load (or is of no kind the writer takes),
    // with Reason().
    qvlnk_result Run(const char* const* files, size_t n, qvlnk_file_fn callback, void* user);
    const std::string& Reason() const { return m_reason; }

    // The first S-record line of text that is not sound (1-based), or 0;
    // *what says why ("bad checksum", ...).
    static size_t FirstBadLine(const std::string& text, std::string* what);

private:
    qvlnk_result CheckOne(const std::string& path, qvlnk_file_fn callback, void* user, bool* stop);
    qvlnk_result Refuse(const std::string& path, const std::string& name, int32_t code, const std::string& reason,
                        qvlnk_file_fn callback, void* user);

    std::string m_reason;
};
