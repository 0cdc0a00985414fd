// FirmwareCheck: every file of an update loaded and checked before any
// printer is touched, and the files' printer IDs compared with a printer's.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "qvlnk.h"
#include "reporter.h"

namespace qvcli {

struct CheckedFile {
    std::string path;      // as given
    std::string name;      // as the writer lists it (archive members by their own name)
    std::string kind;      // mot, mox, tlg, qvm, bak
    std::string version;   // "" when the file has none
    int32_t printerId = -1;
    int32_t firmwareType = -1;
    uint64_t fileBytes = 0;
};

// How a printer's main version stands to a file's, as the firmware writer
// compares them: major.minor numbers, the word after them must match.
enum class VersionOrder { kSame, kNewer /* the file's */, kOlder, kUncomparable };
VersionOrder CompareVersions(const std::string& printer, const std::string& file);

class FirmwareCheck {
public:
    // Loads the files; false with Reason() naming the bad file when one
    // does not load.
    bool Run(const std::vector<std::string>& paths);
    const std::string& Reason() const { return m_reason; }
    qvlnk_result Result() const { return m_result; }
    // "" when every file with a printer ID is for `printerId`, else why not
    // ("fw.zip: package is for printer ID 3A, the printer is 20").
    std::string MismatchWith(int32_t printerId) const;
    // The files as the JSON "files" array.
    Json ToJson() const;
    // The version of the set's main firmware ("" when it has none): what a
    // printer reports as its main version once the set is written.
    std::string MainVersion() const;

private:
    std::vector<CheckedFile> m_files;
    std::string m_reason;
    qvlnk_result m_result = QVLNK_OK;
};

}  // namespace qvcli
