// The handle header compiled as C++: C linkage, records that cross the
// boundary are standard layout and start with their size.
#include "qvlnk.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "qvlnkapi.h"

// Comparing the exact pointer type makes a changed parameter or return type fail the build.
static_assert(std::is_same_v<decltype(&qvlnk_open), qvlnk_result (*)(const char*, const qvlnk_options*, qvlnk_printer**)>,
              "qvlnk_open signature");
// A size at offset 0 can be read without knowing the rest of the record's layout.
static_assert(std::is_standard_layout_v<qvlnk_options> && offsetof(qvlnk_options, size) == 0, "options");
static_assert(std::is_standard_layout_v<qvlnk_printer_status> && offsetof(qvlnk_printer_status, size) == 0, "status");
static_assert(std::is_standard_layout_v<qvlnk_printer_info> && offsetof(qvlnk_printer_info, size) == 0, "info");
static_assert(std::is_standard_layout_v<qvlnk_update_options> && offsetof(qvlnk_update_options, size) == 0, "update");
static_assert(offsetof(qvlnk_discovered, size) == 0 && offsetof(qvlnk_port, size) == 0 &&
                  offsetof(qvlnk_progress, size) == 0 && offsetof(qvlnk_update_result, size) == 0 &&
                  offsetof(qvlnk_customize, size) == 0,
              "every record starts with its size");

// Assigning this to u.progress compiles only while the header's callback type has the same
// parameters.
extern "C" void OnProgress(const qvlnk_progress*, void*) {}

int main() {
    qvlnk_update_options u;
    qvlnk_update_options_init(&u);
    u.progress = &OnProgress;
    qvlnk_printer* p = nullptr;
    // The order within the && chain matters: the error text is read only after the open has been
    // refused and p was found still null.
    bool ok = u.size == sizeof u && qvlnk_open("serial:0", nullptr, &p) == QVLNK_ERR_INVALID_ARGUMENT && p == nullptr &&
              std::strstr(qvlnk_last_error(nullptr), "path") != nullptr;
    return ok ? 0 : 1;
}
