#include "handle/memory_readers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "comm/qvcomm.h"
#include "flashwriter/flash_protocol.h"
#include "flashwriter/printer_commands.h"
#include "handle/printer_handle.h"
#include "platform/file_access.h"
#include "platform/last_error.h"
#include "qvlnkapi.h"
#include "readers/customize_value_reader.h"
#include "readers/keycode_reader.h"
#include "readers/nv_graphics_reader.h"

namespace {

// A key-code list longer than this is refused (the classic export's bound).
constexpr size_t kKeycodeCapacity = QVLNK_KEYCODE_MAX;
// Largest command file sent by a restore.
constexpr size_t kMaxCommandFile = 16u * 1024 * 1024;

bool KeyCodeChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7E;
}

// A reader's failure: a time-out when its last line says so, else the
// printer's answer was not what the reader takes.
qvlnk_result ReaderFailure(TPrinterHandle& h, const std::string& what) {
    if (qvlnk_result lost = h.ReaderConnectionLost(what.c_str()); lost != QVLNK_OK) return lost;
    const std::string& note = h.LastNote();
    std::string head = what + " " + h.Target().szText + ": ";
    if (!h.Comm()->LastReason().empty()) return h.Fail(QVLNK_ERR_IO, head + h.Comm()->LastReason());
    if (note.find("deadline") != std::string::npos || note.find("no ") != std::string::npos)
        return h.Fail(QVLNK_ERR_TIMEOUT, head + (note.empty() ? "no answer" : note));
    return h.Fail(QVLNK_ERR_PROTOCOL, head + (note.empty() ? "the printer's answer was not understood" : note));
}

// The printer's key-code list into *list; false when it was not read.
bool ReadKeycodeList(TPrinterHandle& h, std::string* list) {
    std::vector<char> buf(kKeycodeCapacity);
    int32_t n = 0;
    if (ReadKeycode(*h.Comm(), buf.data(), &n, buf.size()) != 1) return false;
    list->assign(buf.data(), static_cast<size_t>(n));
    return true;
}

}  // namespace

qvlnk_result TMemoryReaders::NvGraphicToBmp(TPrinterHandle& h, char kc1, char kc2, const char* path, int32_t textMode,
                                            int32_t* multiTone) {
    if (!KeyCodeChar(kc1) || !KeyCodeChar(kc2))
        return h.Fail(QVLNK_ERR_INVALID_ARGUMENT, "NV graphic: key code characters must be 0x20..0x7E");
    if (textMode != 0 && textMode != 1) return h.Fail(QVLNK_ERR_INVALID_ARGUMENT, "NV graphic: text_mode must be 0 or 1");
    qvlnk_result r = h.PrepareReader("NV graphic");
    if (r != QVLNK_OK) return r;
    h.ClearNote();
    // A key code the printer's list lacks is told at once (the reader would
    // wait out the printer's silence after its "none" answer).
    {
        std::string list;
        if (ReadKeycodeList(h, &list)) {
            bool held = false;
            for (size_t i = 0; i + 1 < list.size(); i += 2) held = held || (list[i] == kc1 && list[i + 1] == kc2);
            if (!held)
                return h.Fail(QVLNK_ERR_NOT_FOUND, std::string("NV graphic ") + kc1 + kc2 + " " + h.Target().szText +
                                                       ": the printer holds no graphic under this key code (it holds \"" +
                                                       list + "\")");
        }
        h.DropHeld();
    }
    CommCheck(*h.Comm());
    std::string fileError;
    int32_t v = ReadNVGraphics(*h.Comm(), textMode ? NV_MODE_TEXT : NV_MODE_FRAMED, kc1, kc2, path, &fileError);
    if (v == NV_READ_MONOCHROME || v == NV_READ_MULTI_TONE) {
        if (multiTone) *multiTone = v == NV_READ_MULTI_TONE ? 1 : 0;
        return QVLNK_OK;
    }
    // Nothing of a failed read stays behind.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    const std::string what = std::string("NV graphic ") + kc1 + kc2;
    if (!fileError.empty())
        return h.Fail(QVLNK_ERR_FILE, what + " " + h.Target().szText + ": the BMP file was not written: " + fileError);
    return ReaderFailure(h, what);
}

qvlnk_result TMemoryReaders::Customize(TPrinterHandle& h, qvlnk_customize* values, const char* commandFile, int32_t withWatermark) {
    qvlnk_result r = h.PrepareReader("customize values");
    if (r != QVLNK_OK) return r;
    h.ClearNote();
    // The classic record, every member "not read" first.
    CUSTOMIZE_VALUE cv;
    std::memset(&cv, 0xFF, sizeof cv);
    std::string file = commandFile ? commandFile : std::string();
    std::string scratchFolder;
    if (file.empty()) {
        // The reader always writes its command file: a private one in a
        // fresh folder of its own (no name in the shared temporary folder
        // that someone else could have taken first), removed after.
        if (!qvplatform::MakeTempFolder("qvlnk-customize-", &scratchFolder))
            return h.Fail(QVLNK_ERR_FILE, "customize values: " + qvplatform::DescribePlatformError(qvplatform::LastPlatformError()));
        file = scratchFolder + "/values.bin";
    }
    // The reader reads on when its file fails; a file the caller asked for
    // that was not written fails the call (after the values are handed out).
    std::string fileError;
    int32_t ok = withWatermark ? ReadCustomizeValue(*h.Comm(), &cv, file.c_str(), &fileError)
                               : ReadCustomizeValueII(*h.Comm(), &cv, file.c_str(), 0, &fileError);
    if (!scratchFolder.empty()) {
        qvplatform::RemoveFile(file);
        qvplatform::RemoveFolder(scratchFolder);
    }
    if (ok != 1) return ReaderFailure(h, "customize values");
    qvlnk_customize out;
    std::memset(&out, 0xFF, sizeof out);
    out.size = values->size;
    out.top_logo = cv.nTopLogo;
    out.bottom_logo = cv.nBottomLogo;
    out.watermark = withWatermark ? cv.nWatermark : -1;
    std::copy(std::begin(cv.nExtension), std::end(cv.nExtension), out.extension);
    std::copy(std::begin(cv.nValue), std::end(cv.nValue), out.value);
    std::memcpy(values, &out, std::min<size_t>(values->size, sizeof out));
    if (scratchFolder.empty() && !fileError.empty())
        return h.Fail(QVLNK_ERR_FILE, "customize values " + h.Target().szText + ": the command file was not written: " + fileError);
    return QVLNK_OK;
}

qvlnk_result TMemoryReaders::Keycodes(TPrinterHandle& h, char* buf, size_t size, size_t* len) {
    qvlnk_result r = h.PrepareReader("key codes");
    if (r != QVLNK_OK) return r;
    h.ClearNote();
    std::string list;
    if (!ReadKeycodeList(h, &list)) return ReaderFailure(h, "key codes");
    if (list.size() > size)
        return h.Fail(QVLNK_ERR_TOO_LONG, "key codes " + h.Target().szText + ": the list of " + std::to_string(list.size()) +
                                              " bytes does not fit the " + std::to_string(size) + "-byte buffer");
    std::memcpy(buf, list.data(), list.size());
    *len = list.size();
    return QVLNK_OK;
}

qvlnk_result TMemoryReaders::Backup(TPrinterHandle& h, const char* path) {
    qvlnk_customize values;
    qvlnk_customize_init(&values);
    return Customize(h, &values, path, 1);
}

bool TMemoryReaders::IsCommandFile(qvplatform::TReadFile& f) {
    uint8_t head[sizeof qvcmd::kCustomizeFileHead] = {};
    return f.Seek(0) && f.Read(head, sizeof head) == static_cast<int64_t>(sizeof head) &&
           std::memcmp(head, qvcmd::kCustomizeFileHead, sizeof head) == 0;
}

qvlnk_result TMemoryReaders::SendCommandFile(TPrinterHandle& h, const char* path) {
    std::string bytes;
    if (!qvplatform::ReadSmallFile(path, kMaxCommandFile, &bytes))
        return h.Fail(QVLNK_ERR_FILE, "restore: " + qvplatform::DescribePlatformError(qvplatform::LastPlatformError()));
    return h.Write(bytes.data(), bytes.size(), QVLNK_TIMEOUT_DEFAULT);
}
