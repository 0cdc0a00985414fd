/*
 * Serves stored graphics to the host as a conversation driven by acknowledgements. OnRequest looks
 * the key code up, cuts the compressed data into blocks and sends reply 0; OnAck then sends one
 * further reply for each 06, first the header and then the blocks, until the last one ends the
 * conversation. The graphics and the single conversation sit in one NvMemoryState, which State
 * fills from the profile on first use. SendReply is the one way out, so a fault rule can hit a
 * reply by its number whatever its content.
 */
#include "nv_memory.h"

#include <zlib.h>

#include <cstdlib>
#include <map>

namespace qvsim {
namespace {

const Bytes kRequestPrefix = {0x1D, 0x28, 0x4C, 0x06, 0x00, 0x30, 0x46};
// Seven prefix bytes, then p[7] the mode, p[8] which is not looked at, and p[9] and p[10] the key
// code.
constexpr size_t kRequestLength = 11;
const Bytes kAck = {0x06};

constexpr uint8_t kClassReply = 'C';
constexpr uint8_t kClassMore = 'A';
constexpr uint8_t kClassLast = '@';
constexpr uint8_t kSep = 0x1F;
// The largest length that the two length bytes written by Framed can state.
constexpr size_t kMaxFramedData = 65535;
constexpr size_t kMaxTextChars = 508;

struct Conversation {
    bool active = false;
    bool framed = true;
    // Points into NvMemoryState::graphics. Map nodes do not move, and no entry is erased once
    // State has loaded them.
    const NvGraphic* graphic = nullptr;
    int nextReply = 1;          // reply number sent at the next acknowledgement
    std::vector<Bytes> blocks;  // data of the blocks, in order
};

struct NvMemoryState {
    bool loaded = false;
    std::map<std::string, NvGraphic> graphics;
    Conversation talk;
};

// xorshift32: every bit is usable, so random dots do not compress.
uint32_t NextRandom(uint32_t* state) {
    // A state of 0 would stay 0 through the shifts and XORs, so it is replaced by 1.
    uint32_t x = *state ? *state : 1u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

std::string Extra(PrinterModel& m, const std::string& key) {
    auto it = m.Profile().extra.find(key);
    return it == m.Profile().extra.end() ? std::string() : it->second;
}

long ExtraInt(PrinterModel& m, const std::string& key, long fallback) {
    std::string v = Extra(m, key);
    if (v.empty()) return fallback;
    // Base 0 lets the profile write hexadecimal too: "0x100" gives 256. A leading 0 means octal.
    return std::strtol(v.c_str(), nullptr, 0);
}

// "N:X" -> N and X; false when the key is unset.
bool IndexedFault(PrinterModel& m, const std::string& key, int* index, std::string* value) {
    std::string v = m.FaultSetting(key);
    if (v.empty()) return false;
    // "2:A" gives index 2 and value "A"; without a colon the whole text is the index and the value
    // is empty.
    size_t colon = v.find(':');
    *index = std::atoi(v.substr(0, colon).c_str());
    *value = colon == std::string::npos ? std::string() : v.substr(colon + 1);
    return true;
}

NvMemoryState& State(PrinterModel& m) {
    NvMemoryState& s = m.Extension<NvMemoryState>();
    if (s.loaded) return s;
    // Set before the graphics are built, so the profile is read once and later changes to its nv.
    // keys have no effect.
    s.loaded = true;
    s.graphics["G1"] = MakeNvGraphic('G', '1', false, 61, 40, "checker");
    s.graphics["G2"] = MakeNvGraphic('G', '2', true, 37, 24, "ramp");
    for (const auto& [key, value] : m.Profile().extra) {
        // Five characters are "nv." plus a two-character key code, so kc[0] and kc[1] below exist.
        // Longer keys starting with "nv." are passed over.
        if (key.rfind("nv.", 0) != 0 || key.size() != 5) continue;
        std::string kc = key.substr(3);
        if (value == "none") {
            s.graphics.erase(kc);
            continue;
        }
        // mono|multi,W,H[,pattern]
        std::vector<std::string> f;
        size_t at = 0;
        // The <= lets the last field be taken: for "mono,61,40" the offsets are 0, 5 and 8, and
        // then 11 ends the loop. An empty value gives one empty field.
        while (at <= value.size()) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            f.push_back(value.substr(at, comma - at));
            at = comma + 1;
        }
        if (f.size() < 3) continue;
        bool multi = f[0] == "multi";
        uint32_t w = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
        uint32_t h = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
        std::string pattern = f.size() > 3 ? f[3] : (multi ? "ramp" : "checker");
        // A malformed or zero size leaves the entry as it was, so a default graphic under that key
        // code survives.
        if (w == 0 || h == 0) continue;
        s.graphics[kc] = MakeNvGraphic(kc[0], kc[1], multi, w, h, pattern);
    }
    return s;
}

Bytes Framed(uint8_t cls, const Bytes& data) {
    // The length goes out low byte first: 300 data bytes give 2C 01. It counts the data alone, not
    // the five bytes before it.
    Bytes b = {'S', '"', cls, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Text(uint8_t cls, const Bytes& data) {
    Bytes b = {'7', '}', cls};
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(0x00);
    return b;
}

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reply number n of the conversation, with the faults the rules set.
void SendReply(PrinterModel& m, const Bytes& command, int n, uint8_t cls, const Bytes& data, bool framed) {
    int at = 0;
    std::string v;
    // The reply is dropped but its number is used up, so the next acknowledgement gets the
    // following reply.
    if (IndexedFault(m, "nv_fault_silent", &at, &v) && at == n) return;
    if (IndexedFault(m, "nv_fault_class", &at, &v) && at == n && !v.empty()) cls = static_cast<uint8_t>(v[0]);
    Bytes reply = framed ? Framed(cls, data) : Text(cls, data);
    if (IndexedFault(m, "nv_fault_short", &at, &v) && at == n) {
        size_t k = std::strtoul(v.c_str(), nullptr, 10);
        // The cut is made after framing, so the length bytes still state the full size and a text
        // reply loses its closing 00 first. A K at or above the reply's size leaves nothing.
        reply.resize(k < reply.size() ? reply.size() - k : 0);
    }
    m.Reply(command, reply);
}

Bytes HeaderData(PrinterModel& m, const NvGraphic& g) {
    std::string forced = m.FaultSetting("nv_fault_header");
    if (!forced.empty()) {
        for (char& c : forced)
            if (c == '|') c = static_cast<char>(kSep);
        return Ascii(forced);
    }
    std::string h = "S";
    h += g.multiTone ? "52" : "48";
    h += static_cast<char>(kSep);
    h += g.multiTone ? "4" : "1";
    h += static_cast<char>(kSep);
    // For "G1" the data is S48, 1, 61, 40 and the compressed size, parted by 1F. The size is in
    // bytes even in text mode, where twice as many hex characters follow.
    h += std::to_string(g.width) + static_cast<char>(kSep) + std::to_string(g.height) + static_cast<char>(kSep) +
         std::to_string(g.compressed.size());
    return Ascii(h);
}

std::vector<Bytes> Blocks(PrinterModel& m, const NvGraphic& g, bool framed) {
    std::vector<Bytes> out;
    if (framed) {
        size_t per = static_cast<size_t>(ExtraInt(m, "nv_block_bytes", kMaxFramedData));
        // A negative setting turns into a huge size_t and so falls back to the default as well.
        // With 400 per block, 1000 bytes go out as 400, 400 and 200.
        if (per < 1 || per > kMaxFramedData) per = kMaxFramedData;
        for (size_t at = 0; at < g.compressed.size(); at += per)
            out.emplace_back(g.compressed.begin() + at, g.compressed.begin() + std::min(at + per, g.compressed.size()));
    } else {
        static const char kHex[] = "0123456789ABCDEF";
        std::string text;
        for (uint8_t b : g.compressed) {
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
        size_t per = static_cast<size_t>(ExtraInt(m, "nv_text_block_chars", 500));
        if (per < 2 || per > kMaxTextChars) per = 500;
        // An odd setting is rounded down, 501 to 500, so the two hex digits of a byte stay in one
        // block.
        per &= ~static_cast<size_t>(1);
        for (size_t at = 0; at < text.size(); at += per) out.push_back(Ascii(text.substr(at, per)));
    }
    // OnAck reads blocks[0] after the header without checking, so there must be at least one
    // block, even an empty one.
    if (out.empty()) out.emplace_back();
    return out;
}

int OnRequest(PrinterModel& m, const uint8_t* p, size_t n) {
    if (n < kRequestLength) return kNeedMore;
    Bytes command(p, p + kRequestLength);
    NvMemoryState& s = State(m);
    Conversation& t = s.talk;
    // A new request drops any conversation still under way. If the key code is then not found,
    // active stays false and a following 06 is not taken by OnAck.
    t = Conversation();
    t.framed = p[7] != '1';
    char kc1 = static_cast<char>(p[9]);
    char kc2 = static_cast<char>(p[10]);
    auto it = s.graphics.find(std::string{kc1, kc2});
    // The first reply names the key code and whether it is stored ("49") or not ("00").
    Bytes first = {'F', p[9], p[10], kSep};
    if (it == s.graphics.end()) {
        first.insert(first.end(), {'0', '0', kSep});
        SendReply(m, command, 0, kClassReply, first, t.framed);
        return static_cast<int>(kRequestLength);
    }
    first.insert(first.end(), {'4', '9', kSep});
    t.active = true;
    t.graphic = &it->second;
    t.blocks = Blocks(m, it->second, t.framed);
    t.nextReply = 1;
    SendReply(m, command, 0, kClassReply, first, t.framed);
    return static_cast<int>(kRequestLength);
}

int OnAck(PrinterModel& m, const uint8_t*, size_t) {
    Conversation& t = State(m).talk;
    // Outside a conversation 06 is left to the other handlers.
    if (!t.active) return kNotMine;
    int n = t.nextReply++;
    if (n == 1) {
        SendReply(m, kAck, 1, kClassReply, HeaderData(m, *t.graphic), t.framed);
        return 1;
    }
    // Reply 2 carries block 0. With three blocks, replies 2 and 3 get class 'A' and reply 4 gets
    // '@', after which the conversation is over.
    size_t block = static_cast<size_t>(n - 2);
    bool last = block + 1 >= t.blocks.size();
    SendReply(m, kAck, n, last ? kClassLast : kClassMore, t.blocks[block], t.framed);
    if (last) t.active = false;
    return 1;
}

}  // namespace

bool NvGraphic::Bit(int plane, uint32_t x, uint32_t y) const {
    size_t planeSize = static_cast<size_t>(RowBytes()) * height;
    // Planes follow one another whole. For a graphic 37 x 24 a row is 5 bytes and a plane 120, so
    // plane 1, x 10, y 2 is byte 120 + 10 + 1 = 131, bit 5. Only the end of planes is checked, so
    // x must stay below RowBytes() * 8.
    size_t at = plane * planeSize + static_cast<size_t>(y) * RowBytes() + x / 8;
    return at < planes.size() && (planes[at] >> (7 - x % 8)) & 1;
}

NvGraphic MakeNvGraphic(char kc1, char kc2, bool multiTone, uint32_t width, uint32_t height,
                        const std::string& pattern) {
    NvGraphic g;
    g.kc1 = kc1;
    g.kc2 = kc2;
    g.multiTone = multiTone;
    g.width = width;
    g.height = height;
    const uint32_t rowBytes = g.RowBytes();
    const int planeCount = multiTone ? 4 : 1;
    const size_t planeSize = static_cast<size_t>(rowBytes) * height;
    g.planes.assign(planeSize * planeCount, 0);
    uint32_t seed = 1;
    bool random = pattern.rfind("random", 0) == 0;
    // The seed text starts at index 7, after "random:". Plain "random" keeps seed 1, so the dots
    // are the same on every run.
    if (random && pattern.size() > 7) seed = static_cast<uint32_t>(std::strtoul(pattern.c_str() + 7, nullptr, 10));
    for (uint32_t y = 0; y < height; ++y) {
        // Runs over the rounded width, so the padding dots carry the pattern too: a width of 37
        // fills 40 columns.
        for (uint32_t x = 0; x < rowBytes * 8; ++x) {
            unsigned index;
            if (random) index = NextRandom(&seed) & 0xF;
            else if (pattern == "ramp") index = (x + 3 * y) % 16;
            else index = (((x / 3) + (y / 2)) % 2) ^ (x == y ? 1u : 0u);
            for (int k = 0; k < planeCount; ++k) {
                if (!((index >> k) & 1)) continue;
                g.planes[k * planeSize + static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    // compress2 takes the room available in size and writes back the length used. The second
    // resize matters because the header and the blocks both rely on compressed.size().
    uLongf size = compressBound(static_cast<uLong>(g.planes.size()));
    g.compressed.resize(size);
    compress2(g.compressed.data(), &size, g.planes.data(), static_cast<uLong>(g.planes.size()), 9);
    g.compressed.resize(size);
    return g;
}

std::vector<NvGraphic> NvGraphics(PrinterModel& model) {
    // The lock covers the first-use build in State as well as the copying; the caller can use the
    // copies without it.
    std::lock_guard<std::recursive_mutex> g(model.Lock());
    std::vector<NvGraphic> out;
    for (const auto& [kc, graphic] : State(model).graphics) out.push_back(graphic);
    return out;
}

const NvGraphic* FindNvGraphic(PrinterModel& model, char kc1, char kc2) {
    std::lock_guard<std::recursive_mutex> g(model.Lock());
    NvMemoryState& s = State(model);
    auto it = s.graphics.find(std::string{kc1, kc2});
    return it == s.graphics.end() ? nullptr : &it->second;
}

void InstallNvMemoryCommands(PrinterModel& m) {
    m.RegisterHandler("nv-graphics", kRequestPrefix, kModeNormal, OnRequest);
    // Replies are counted from 0: the first answer, the header, then the
    // data blocks.
    m.RegisterFault("nv-silent", "nv-silent N (reply N is not sent)", NumberedFault("nv-silent N", "nv_fault_silent"));
    m.RegisterFault("nv-class", "nv-class N C (reply N gets the class character C)",
                    NumberedFault("nv-class N C", "nv_fault_class", true));
    m.RegisterFault("nv-short", "nv-short N K (reply N loses its last K bytes)",
                    [](PrinterModel& model, const std::vector<std::string>& a, std::string* error) {
                        uint32_t n = 0, k = 0;
                        if (!FaultWords(a, 2, "nv-short N K", error)) return false;
                        if (!ParseFaultCount(a[0], &n) || !ParseFaultCount(a[1], &k))
                            return FaultWords({}, 2, "nv-short N K", error);
                        model.SetFaultSetting("nv_fault_short", a[0] + ":" + a[1]);
                        return true;
                    });
    m.RegisterFault("nv-header", "nv-header TEXT (the header block carries TEXT, | for 1F)",
                    [](PrinterModel& model, const std::vector<std::string>& a, std::string* error) {
                        // AddFaults splits rules at ';' and at white space, so TEXT can contain
                        // neither.
                        if (!FaultWords(a, 1, "nv-header TEXT", error)) return false;
                        model.SetFaultSetting("nv_fault_header", a[0]);
                        return true;
                    });
    m.RegisterHandler("nv-ack", kAck, kModeNormal, OnAck);
}

}  // namespace qvsim
