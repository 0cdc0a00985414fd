#include "readers/customize_command_file.h"

namespace {

using Bytes = TCustomizeCommandFile::Bytes;

// Reset, select, automatic status off.
constexpr uint8_t kHead[] = {0x00, 0x00, 0x00, 0x00, 0x1B, 0x40, 0x1B, 0x3D, 0x01, 0x1D, 0x61, 0x00};
constexpr uint8_t kTopLogoSet[] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3E, 0x02};
constexpr uint8_t kTopLogoNone[] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x30, 0x43, 0x4C, 0x52};
constexpr uint8_t kBottomLogoSet[] = {0x1C, 0x28, 0x45, 0x05, 0x00, 0x3F, 0x02};
constexpr uint8_t kBottomLogoNone[] = {0x1C, 0x28, 0x45, 0x06, 0x00, 0x3C, 0x02, 0x31, 0x43, 0x4C, 0x52};
constexpr uint8_t kExtension[] = {0x1C, 0x28, 0x45, 0x0C, 0x00, 0x40, 0x02, 0x30};
// Selectors of the second to fifth extension byte (the first follows the 30).
constexpr uint8_t kExtensionSelectors[4] = {0x40, 0x41, 0x42, 0x43};
constexpr uint8_t kWatermarkOpen[] = {0x1C, 0x28, 0x45, 0x02, 0x00, 0x20, 0x30};
constexpr uint8_t kWatermarkSet[] = {0x1C, 0x28, 0x45, 0x0B, 0x00, 0x48, 0x02};
constexpr uint8_t kWatermarkNone[] = {0x1C, 0x28, 0x45, 0x05, 0x00, 0x46, 0x02, 0x43, 0x4C, 0x52};
constexpr uint8_t kWatermarkClose[] = {0x1C, 0x28, 0x45, 0x04, 0x00, 0x4B, 0x02, 0x30, 0x30,
                                       0x1C, 0x28, 0x45, 0x02, 0x00, 0x20, 0x31};
constexpr uint8_t kValuesHead[] = {0x00, 0x00, 0x00, 0x00, 0x1B, 0x40, 0x1B, 0x3D, 0x01, 0x1D,
                                   0x61, 0x00, 0x1D, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
constexpr uint8_t kValue[] = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x05};
constexpr uint8_t kEnd[] = {0x1D, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54};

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
    m_failed = false;
    return m_open;
}

bool TCustomizeCommandFile::Put(const Bytes& bytes) {
    if (!m_open || m_failed) return false;
    if (!m_file.Write(bytes.data(), bytes.size())) m_failed = true;
    return !m_failed;
}

bool TCustomizeCommandFile::Close() {
    if (!m_open) return false;
    m_open = false;
    bool closed = m_file.Close();
    return closed && !m_failed;
}

Bytes TCustomizeCommandFile::Head() { return Of(kHead); }

Bytes TCustomizeCommandFile::TopLogoSet(uint8_t t1, uint8_t t2, uint8_t t3, uint8_t t4) {
    return Join(kTopLogoSet, {t1, t2, t3, t4});
}

Bytes TCustomizeCommandFile::TopLogoNone() { return Of(kTopLogoNone); }

Bytes TCustomizeCommandFile::BottomLogoSet(uint8_t b1, uint8_t b2, uint8_t b3) {
    return Join(kBottomLogoSet, {b1, b2, b3});
}

Bytes TCustomizeCommandFile::BottomLogoNone() { return Of(kBottomLogoNone); }

Bytes TCustomizeCommandFile::Extension(const uint8_t e[5]) {
    Bytes b = Of(kExtension);
    b.push_back(e[0]);
    for (int i = 1; i < 5; ++i) {
        b.push_back(kExtensionSelectors[i - 1]);
        b.push_back(e[i]);
    }
    return b;
}

Bytes TCustomizeCommandFile::WatermarkSet(const uint8_t w[5], uint16_t p, uint16_t q) {
    Bytes b = Of(kWatermarkOpen);
    Append(b, kWatermarkSet);
    b.insert(b.end(), w, w + 5);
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

Bytes TCustomizeCommandFile::ValuesHead() { return Of(kValuesHead); }

Bytes TCustomizeCommandFile::Value(uint8_t code, uint16_t value) {
    return Join(kValue, {code, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

Bytes TCustomizeCommandFile::End() { return Of(kEnd); }
