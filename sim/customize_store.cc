/*
 * Answers the three customize requests of the simulated printer: logo or extension, watermark, and
 * numbered value. The handlers set up by InstallCustomizeCommands cut the command from the input,
 * and a builder forms a block that starts with '7' and ends with 00. For an item, a customize-raw
 * fault setting is looked at first, then the profile's extra map, then a built-in default. The
 * fault rule and the value lookup must spell their keys alike, so both use upper-case hex for
 * codes. A handler returns the number of bytes it used up, or kNeedMore while its parameter byte
 * has not arrived.
 */
#include "customize_store.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qvsim {
namespace {

const Bytes kLogoRequest = {0x1C, 0x28, 0x45, 0x03, 0x00, 0x3D, 0x02};   // + 30/31/32
const Bytes kWatermarkRequest = {0x1C, 0x28, 0x45, 0x02, 0x00, 0x47, 0x02};
const Bytes kValueRequest = {0x1D, 0x28, 0x45, 0x02, 0x00, 0x06};         // + code
constexpr uint8_t kSep = 0x1F;
constexpr uint8_t kThaiCode = 0x07;
constexpr const char* kThaiLanguage = "THAI 1 PASS    ";

// The items a malformed reply can stand in for.
constexpr const char* kRawItems[] = {"logo_top", "logo_bottom", "extension", "watermark"};

// The item's value in the profile.
std::string Extra(PrinterModel& m, const std::string& key, const std::string& fallback) {
    auto it = m.Profile().extra.find(key);
    return it == m.Profile().extra.end() ? fallback : it->second;
}

// Accepts the four fixed names, or "cv." with exactly two hex digits in either case: "cv.0a"
// passes, "cv.7" does not.
bool RawItem(const std::string& item) {
    if (item.size() == 5 && item.rfind("cv.", 0) == 0 && std::isxdigit(static_cast<unsigned char>(item[3])) &&
        std::isxdigit(static_cast<unsigned char>(item[4])))
        return true;
    for (const char* k : kRawItems)
        if (item == k) return true;
    return false;
}

// The text may hold 00 bytes of its own, since HexBytes can yield them; they are copied like the
// rest, and one more 00 is added as the end mark.
Bytes Block(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0x00);
    return b;
}

// The malformed reply a customize-raw rule gave the item: the block TEXT
// with '|' as 1F; false when it has none.
bool RawReply(PrinterModel& m, const std::string& item, Bytes* out) {
    std::string t = m.FaultSetting("customize_raw." + item);
    // An empty setting counts as no rule, and *out is then left as it was.
    if (t.empty()) return false;
    // Works on a local copy, so the stored rule keeps its '|'.
    for (char& c : t)
        if (c == '|') c = static_cast<char>(kSep);
    *out = Block(t);
    return true;
}

// Takes the digits in pairs, so "202130" gives the three bytes 20 21 30. A single digit left at
// the end is dropped.
std::string HexBytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// 30 asks for the top logo and 31 for the bottom one; any other value falls through to the
// extension bytes, so the caller must let only 30 to 32 in.
Bytes LogoReply(PrinterModel& m, uint8_t which) {
    Bytes raw;
    if (which == 0x30) {
        if (RawReply(m, "logo_top", &raw)) return raw;
        std::string v = Extra(m, "logo_top", "202130:1");
        if (v == "none") return Block("7H20");
        // "202130:1" becomes 7H202, the bytes 20 21 30, the character 1 and the closing 00.
        // Without a colon the whole value is read as hex and no number follows.
        size_t colon = v.find(':');
        return Block("7H202" + HexBytes(v.substr(0, colon)) + (colon == std::string::npos ? "" : v.substr(colon + 1)));
    }
    if (which == 0x31) {
        if (RawReply(m, "logo_bottom", &raw)) return raw;
        std::string v = Extra(m, "logo_bottom", "none");
        if (v == "none") return Block("7H21");
        return Block("7H212" + HexBytes(v));
    }
    if (RawReply(m, "extension", &raw)) return raw;
    std::string v = Extra(m, "extension", "3132333435");
    return Block("7H222" + HexBytes(v));
}

Bytes WatermarkReply(PrinterModel& m) {
    Bytes raw;
    if (RawReply(m, "watermark", &raw)) return raw;
    std::string v = Extra(m, "watermark", "3031323334:300:20");
    if (v == "none") return Block("7I2");
    // For "3031323334:300:20" the colons are at 10 and 14, so p is "300" and q is "20", and the
    // block reads 7I22, 01234, 300, 1F, 20, 00. A number that is missing is sent as 0.
    size_t c1 = v.find(':');
    size_t c2 = c1 == std::string::npos ? std::string::npos : v.find(':', c1 + 1);
    std::string p = c1 == std::string::npos ? "0" : v.substr(c1 + 1, c2 - c1 - 1);
    std::string q = c2 == std::string::npos ? "0" : v.substr(c2 + 1);
    return Block("7I22" + HexBytes(v.substr(0, c1)) + p + static_cast<char>(kSep) + q);
}

// The spelling under which a code is looked up, both in the profile and in the fault settings:
// code 10 gives "cv.0A". The buffer holds these five characters and the end mark.
std::string CodeKey(uint8_t code) {
    char key[8];
    std::snprintf(key, sizeof key, "cv.%02X", code);
    return key;
}

}  // namespace

int32_t CustomizeValueOf(PrinterModel& m, uint8_t code) {
    std::lock_guard<std::recursive_mutex> g(m.Lock());
    // Tested before the profile is read, so an entry for cv.07 has no effect under another
    // language.
    if (code == kThaiCode && m.Profile().language != kThaiLanguage) return -1;
    std::string v = Extra(m, CodeKey(code), "");
    // A code with a malformed reply counts as having no value, because the host is not given one.
    if (v == "none" || !m.FaultSetting("customize_raw." + CodeKey(code)).empty()) return -1;
    if (v.empty()) return code * 10;
    // Base 0 lets the profile write 32 as "32" or "0x20". A negative number looks the same to
    // callers as no value.
    return static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 0));
}

void InstallCustomizeCommands(PrinterModel& m) {
    m.RegisterFault("customize-raw",
                    "customize-raw ITEM TEXT (ITEM logo_top, logo_bottom, extension, watermark or cv.XX is answered "
                    "by the block TEXT, | for 1F)",
                    [](PrinterModel& model, const std::vector<std::string>& a, std::string* error) {
                        // Exactly two words are taken, so TEXT itself has to be a single word.
                        if (!FaultWords(a, 2, "customize-raw ITEM TEXT", error)) return false;
                        if (!RawItem(a[0])) {
                            if (error) *error = "no such item: \"" + a[0] + "\" (logo_top, logo_bottom, extension, "
                                                "watermark, cv.XX)";
                            return false;
                        }
                        // Brings the digits to the form CodeKey makes; a rule for cv.0a would
                        // otherwise be stored under a key that no request looks up.
                        std::string item = a[0];
                        if (item.rfind("cv.", 0) == 0)
                            for (size_t i = 3; i < item.size(); ++i)
                                item[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(item[i])));
                        model.SetFaultSetting("customize_raw." + item, a[1]);
                        return true;
                    });
    m.RegisterHandler("customize-logo", kLogoRequest, kModeNormal, [](PrinterModel& model, const uint8_t* p, size_t n) {
        if (n < kLogoRequest.size() + 1) return kNeedMore;
        uint8_t which = p[kLogoRequest.size()];
        // An unknown selector is used up with the rest of the command but gets no reply.
        if (which < 0x30 || which > 0x32) return static_cast<int>(kLogoRequest.size() + 1);
        model.Reply(Bytes(p, p + kLogoRequest.size() + 1), LogoReply(model, which));
        return static_cast<int>(kLogoRequest.size() + 1);
    });
    m.RegisterHandler("customize-watermark", kWatermarkRequest, kModeNormal,
                      [](PrinterModel& model, const uint8_t* p, size_t) {
                          // The registered prefix is the whole request, so no parameter has to be
                          // awaited and the length is not looked at.
                          model.Reply(Bytes(p, p + kWatermarkRequest.size()), WatermarkReply(model));
                          return static_cast<int>(kWatermarkRequest.size());
                      });
    m.RegisterHandler("customize-value", kValueRequest, kModeNormal, [](PrinterModel& model, const uint8_t* p, size_t n) {
        if (n < kValueRequest.size() + 1) return kNeedMore;
        uint8_t code = p[kValueRequest.size()];
        Bytes command(p, p + kValueRequest.size() + 1);
        Bytes raw;
        // The raw reply has to be tried here, since CustomizeValueOf reports -1 for such a code
        // and the host would get the empty block.
        if (RawReply(model, CodeKey(code), &raw)) {
            model.Reply(command, raw);
        } else {
            // The code is sent in decimal: code 0A without a profile entry has the value 100 and
            // is answered 7'10, 1F, 100, 00.
            int32_t v = CustomizeValueOf(model, code);
            // A code without a value is answered with an empty block.
            model.Reply(command, v < 0 ? Block("7") : Block("7'" + std::to_string(code) + static_cast<char>(kSep) +
                                                           std::to_string(v)));
        }
        return static_cast<int>(kValueRequest.size() + 1);
    });
}

}  // namespace qvsim
