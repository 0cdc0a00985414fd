/*
 * Builds the byte forms of the customize commands from the qvcmd tables and appends them to a
 * file. The static builders only return bytes; nothing reaches the file until Put. Create comes
 * first, then the Puts in the order the commands are to stand in the file, then Close, whose
 * result covers the writes too. m_failed latches the first write error, after which Put drops what
 * it is given, and m_error keeps that error's text.
 */
#include "readers/customize_command_file.h"

#include "flashwriter/printer_commands.h"
#include "platform/last_error.h"

namespace {

using Bytes = TCustomizeCommandFile::Bytes;
using qvcmd::kBottomLogoNone;
using qvcmd::kBottomLogoSet;
using qvcmd::kTopLogoNone;
using qvcmd::kTopLogoSet;
using qvcmd::kWatermarkClose;
using qvcmd::kWatermarkNone;
using qvcmd::kWatermarkOpen;
using qvcmd::kWatermarkSet;

template <size_t N>
Bytes Of(const uint8_t (&table)[N]) {
    return Bytes(table, table + N);
}

template <size_t N>
Bytes Join(const uint8_t (&head)[N], std::initializer_list<uint8_t> tail) {
    Bytes a = Of(head);
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
}

template <size_t N>
void Append(Bytes& b, const uint8_t (&table)[N]) {
    b.insert(b.end(), table, table + N);
}

}  // namespace

bool TCustomizeCommandFile::Create(const std::string& path) {
    m_open = m_file.Create(path);
    // Reset so that the object can take another file after a failed one.
    m_failed = false;
    m_error = m_open ? std::string() : qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
    return m_open;
}

bool TCustomizeCommandFile::Put(const Bytes& bytes) {
    // Writing on after a failure would leave a gap in the command stream.
    if (!m_open || m_failed) return false;
    if (!m_file.Write(bytes.data(), bytes.size())) {
        m_failed = true;
        m_error = qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
    }
    return !m_failed;
}

bool TCustomizeCommandFile::Close() {
    if (!m_open) return false;
    // Cleared before closing, so a second Close returns false instead of closing again.
    m_open = false;
    bool closed = m_file.Close();
    // An earlier write error keeps its place; the close error is stored only when there was none.
    if (!closed && m_error.empty()) m_error = qvplatform::DescribePlatformError(qvplatform::LastPlatformError());
    return closed && !m_failed;
}

Bytes TCustomizeCommandFile::Head() { return Of(qvcmd::kCustomizeFileHead); }

Bytes TCustomizeCommandFile::TopLogoSet(uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4) {
    return Join(kTopLogoSet, {t1, t2, t3, t4});
}

Bytes TCustomizeCommandFile::TopLogoNone() { return Of(kTopLogoNone); }

Bytes TCustomizeCommandFile::BottomLogoSet(uint8_t b1, uint8_t b2, uint8_t b3) {
    return Join(kBottomLogoSet, {b1, b2, b3});
}

Bytes TCustomizeCommandFile::BottomLogoNone() { return Of(kBottomLogoNone); }

Bytes TCustomizeCommandFile::Extension(const uint8_t e[5]) {
    Bytes b = Of(qvcmd::kExtensionSet);
    // e[0] follows the command head directly. The other four bytes each come after their selector,
    // so e[1] is preceded by kExtensionSelectors[0].
    b.push_back(e[0]);
    for (int i = 1; i < 5; ++i) {
        b.push_back(qvcmd::kExtensionSelectors[i - 1]);
        b.push_back(e[i]);
    }
    return b;
}

Bytes TCustomizeCommandFile::WatermarkSet(const uint8_t w[5], uint16_t p, uint16_t q) {
    Bytes b = Of(kWatermarkOpen);
    Append(b, kWatermarkSet);
    b.insert(b.end(), w, w + 5);
    // Low byte first: p = 300 (0x012C) goes out as 2C 01.
    b.push_back(static_cast<uint8_t>(p));
    b.push_back(static_cast<uint8_t>(p >> 8));
    b.push_back(static_cast<uint8_t>(q));
    b.push_back(static_cast<uint8_t>(q >> 8));
    Append(b, kWatermarkClose);
    return b;
}

Bytes TCustomizeCommandFile::WatermarkNone() {
    Bytes b = Of(kWatermarkOpen);
    Append(b, kWatermarkNone);
    Append(b, kWatermarkClose);
    return b;
}

// The values part begins as the file does, then enters customize mode.
Bytes TCustomizeCommandFile::ValuesHead() {
    Bytes b = Of(qvcmd::kCustomizeFileHead);
    Append(b, qvcmd::kCustomizeModeIn);
    return b;
}

Bytes TCustomizeCommandFile::Value(uint8_t code, uint16_t value) {
    return Join(qvcmd::kCustomizeValueSet, {code, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

Bytes TCustomizeCommandFile::End() { return Of(qvcmd::kCustomizeModeOut); }
