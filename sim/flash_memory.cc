/*
 * Simulates the flash of a printer in memory mode: data comes in as binary S-records or as blocks
 * with a CRC, and goes back out as hex records. InstallFlashMemoryCommands binds the handlers to
 * modes, and they steer by changing the mode: a good block header leads to the data mode, the
 * block's last byte back to memory mode, an end packet to the restart. Pages, counters and
 * scripted answers live in one FlashMemoryState per printer, reached through State. The public
 * functions that touch it take the printer's recursive lock, so they may call each other.
 */
#include "flash_memory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "memory_mode.h"
#include "negotiation.h"

namespace qvsim {
namespace {

constexpr uint8_t kHeader = '1';
// The first four statuses refuse a packet: for its checksum, for a block's CRC, for its size or
// form, or for an address outside the flash. The four from 0x81 on accept a record, a block
// header, block data and the end of a transfer.
constexpr uint8_t kStatusRefused = 0x01;
constexpr uint8_t kStatusCrc = 0x21;
constexpr uint8_t kStatusSize = 0x22;
constexpr uint8_t kStatusAddress = 0x24;
constexpr uint8_t kStatusRecord = 0x81;
constexpr uint8_t kStatusHeader = 0x82;
constexpr uint8_t kStatusData = 0x84;
constexpr uint8_t kStatusEnd = 0xFF;
constexpr uint8_t kAck = 0x81;
// Two letters, the mark, address, length and CRC of four bytes each, and a checksum: 2 + 1 + 4 + 4
// + 4 + 1 = 16.
constexpr size_t kBlockHeaderLength = 16;
constexpr uint8_t kBlockHeaderMark = 0x0D;
constexpr uint32_t kMaxBlockData = 0x10000;
constexpr uint32_t kDefaultFlashSize = 0x2000000;
constexpr uint32_t kDefaultRestartMs = 2000;
constexpr uint32_t kDefaultUploadRecordBytes = 32;
// A record's count byte also covers four address bytes and the checksum, so 250 + 5 = 255 is the
// most it can hold.
constexpr uint32_t kMaxUploadRecordBytes = 250;
constexpr uint32_t kWideAddress = 0x1000000;
// Zeros after a refused record that make the printer give up the record.
constexpr uint32_t kRecoveryZeros = 256;
constexpr size_t kUploadRequestLength = 11;
constexpr uint32_t kDumpRecordBytes = 32;
const Bytes kUploadRequest{0x1C, 0x2B, 0x00};
constexpr uint8_t kInfo06Marker[4] = {0x06, 0xF9, 0x60, 0x9F};
constexpr uint32_t kInfoAddress = 0xBFFF00;

std::string Extra(PrinterModel& m, const char* key) {
    auto& extra = m.Profile().extra;
    auto it = extra.find(key);
    return it == extra.end() ? std::string() : it->second;
}

// Base 0 lets the profile write 0x2000 or 8192, and reads a leading 0 as octal. The fallback
// serves only a missing or empty value; text that is no number gives 0.
uint32_t ExtraNumber(PrinterModel& m, const char* key, uint32_t fallback) {
    std::string v = Extra(m, key);
    return v.empty() ? fallback : static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
}

uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Gives the printer's flash state with its status rules up to date: they are parsed again when the
// fault generation has changed. Handlers go through here and not straight to the extension, or
// they would answer by old rules.
FlashMemoryState& State(PrinterModel& m) {
    FlashMemoryState& s = m.Extension<FlashMemoryState>();
    if (!s.rulesLoaded || s.rulesGeneration != m.FaultGeneration()) {
        s.rulesLoaded = true;
        s.rulesGeneration = m.FaultGeneration();
        s.rules.clear();
        // KIND@N=SS[xC], separated by commas or blanks.
        std::string text = m.FaultSetting("flash_status");
        for (char& c : text)
            if (c == ',') c = ' ';
        std::istringstream in(text);
        for (std::string item; in >> item;) {
            size_t at = item.find('@'), eq = item.find('=');
            // An item without both signs in this order is passed over, and the others still count.
            if (at == std::string::npos || eq == std::string::npos || eq < at) continue;
            FlashStatusRule r;
            r.kind = item.substr(0, at);
            // For example, record@3=81x2 gives kind "record", first 3, status 0x81 and count 2.
            // The numbers are decimal, the status is hex. Without an x part the count keeps the
            // default of FlashStatusRule.
            r.first = static_cast<uint32_t>(std::strtoul(item.substr(at + 1, eq - at - 1).c_str(), nullptr, 10));
            std::string st = item.substr(eq + 1);
            size_t x = st.find('x');
            if (x != std::string::npos) {
                r.count = static_cast<uint32_t>(std::strtoul(st.substr(x + 1).c_str(), nullptr, 10));
                st = st.substr(0, x);
            }
            r.status = static_cast<uint8_t>(std::strtoul(st.c_str(), nullptr, 16));
            s.rules.push_back(r);
        }
    }
    return s;
}

// Counts an arrival of `kind`; true and *status when a rule answers it.
bool Scripted(FlashMemoryState& s, const std::string& kind, uint8_t* status) {
    // The arrival is counted whether or not a rule applies, so the N of a rule means the N-th
    // packet of that kind, from 0.
    uint32_t n = s.arrivals[kind]++;
    for (const FlashStatusRule& r : s.rules) {
        // With first 3 and count 2, arrivals 3 and 4 match and 5 does not. Subtracting after the n
        // >= first test avoids the overflow that first + count could have. The first rule that
        // matches wins.
        if (r.kind == kind && n >= r.first && n - r.first < r.count) {
            *status = r.status;
            return true;
        }
    }
    return false;
}

void Status(PrinterModel& m, const uint8_t* cmd, size_t len, uint8_t status) {
    // The answer is tied to the packet by its first four bytes at most; the rest of a long packet
    // is not repeated.
    m.Reply(Bytes(cmd, cmd + std::min<size_t>(len, 4)), Bytes{kHeader, status, 0x00});
}

bool InFlash(PrinterModel& m, uint32_t address, uint32_t length) {
    uint64_t base = ExtraNumber(m, "flash_base", 0);
    uint64_t size = ExtraNumber(m, "flash_size", kDefaultFlashSize);
    // Summed in 64 bits, so an address near 0xFFFFFFFF plus its length cannot wrap round and seem
    // to lie inside.
    return address >= base && uint64_t{address} + length <= base + size;
}

// Writes into pages made on first use and notes the range as written. It does not check the
// address: callers ask InFlash first. bytesWritten counts the same address again each time it is
// written.
void Store(FlashMemoryState& s, uint32_t address, const uint8_t* data, uint32_t len) {
    s.bytesWritten += len;
    for (uint32_t i = 0; i < len;) {
        uint32_t a = address + i;
        Bytes& page = s.pages[a / FlashMemoryState::kPageSize];
        // A new page starts as FF, the value ReadFlash also gives for pages that were never made.
        if (page.empty()) page.assign(FlashMemoryState::kPageSize, 0xFF);
        uint32_t off = a % FlashMemoryState::kPageSize;
        uint32_t n = std::min(len - i, FlashMemoryState::kPageSize - off);
        std::copy(data + i, data + i + n, page.begin() + off);
        i += n;
    }
    if (len == 0) return;
    uint32_t start = address, end = address + len;
    // The written ranges map a start to an end that is not included, and are kept merged. With
    // 0x100 to 0x120 stored, a write of 0x20 bytes at 0x120 touches it, so start becomes 0x100 and
    // the one range runs to 0x140.
    auto it = s.written.upper_bound(start);
    if (it != s.written.begin()) {
        auto prev = std::prev(it);
        if (prev->second >= start) {
            start = prev->first;
            end = std::max(end, prev->second);
            it = s.written.erase(prev);
        }
    }
    // The new range may also reach over several later ones; each is taken in and erased, so ranges
    // neither overlap nor touch.
    while (it != s.written.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = s.written.erase(it);
    }
    s.written[start] = end;
}

// The identity a finished transfer carried, then the restart into it.
void EndTransfer(PrinterModel& m, FlashMemoryState& s) {
    ++s.transfersEnded;
    const Bytes& d = s.transferData;
    // transferData holds the data in order of arrival, whatever the addresses, so a marker split
    // over two records is still found. More than six bytes must remain: the marker, a kind, an id
    // and at least one byte of the version text.
    auto at = std::search(d.begin(), d.end(), std::begin(kInfo06Marker), std::end(kInfo06Marker));
    if (at != d.end() && d.end() - at > 6) {
        // With the marker at offset 100, the kind is at 104, the id at 105 and the version runs
        // from 106 to a 00 or the end of the data. A kind other than 'M' or 'B' leaves the profile
        // as it was.
        size_t p = static_cast<size_t>(at - d.begin()) + 4;
        char kind = static_cast<char>(d[p]);
        uint8_t id = d[p + 1];
        std::string version;
        for (size_t i = p + 2; i < d.size() && d[i] != 0; ++i) version += static_cast<char>(d[i]);
        PrinterProfile& prof = m.Profile();
        if (kind == 'M') {
            prof.versionId = id;
            prof.mainVersion = version;
        } else if (kind == 'B') {
            prof.bootVersionId = id;
            prof.bootVersion = version;
        }
    }
    // Between transfers the printer holds its flash only: a fleet of
    // written printers keeps no transfer buffers.
    Bytes().swap(s.transferData);
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
    Bytes().swap(s.blockData);
    MemoryModeState& mm = m.Extension<MemoryModeState>();
    uint32_t ms = ExtraNumber(m, "restart_ms", kDefaultRestartMs);
    // The end time is set before the mode changes, so code that finds kModeRestarting also finds
    // the time that belongs to it.
    mm.restartEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    ++mm.restarts;
    m.SetMode(kModeRestarting);
    LineSpeedState& line = m.Extension<LineSpeedState>();
    // The restart drops a negotiated speed. The callback runs only when the speed really changes,
    // and after the new value is stored.
    if (line.baud != line.normalBaud) {
        line.baud = line.normalBaud;
        if (line.onBaudChange) line.onBaudChange(line.baud);
    }
}

// Takes one S-record: two letters, then a count byte and that many binary bytes of address, data
// and checksum. It consumes nothing until the whole record is there, and then takes its full
// length even when refusing it, so the next packet starts at the right byte.
int HandleRecord(PrinterModel& m, const uint8_t* p, size_t n) {
    if (n < 3) return kNeedMore;
    size_t len = size_t{p[2]} + 3;
    if (n < len) return kNeedMore;
    FlashMemoryState& s = State(m);
    const char type = static_cast<char>(p[1]);
    const bool end = type == '7' || type == '8' || type == '9';
    uint8_t status = 0;
    auto refuse = [&](uint8_t st) {
        ++s.refusals;
        // After these two statuses the printer waits for zeros, which HandleZeros counts. Starting
        // from 0 each time keeps zeros of an earlier refusal out of the count.
        if (st == 0x00 || st == kStatusRefused) {
            s.recovering = true;
            s.zerosSeen = 0;
        }
        Status(m, p, len, st);
        return static_cast<int>(len);
    };
    // The script is asked before the real checks, so a rule can answer even a faulty record.
    if (Scripted(s, end ? "end" : "record", &status)) {
        if (status == kStatusEnd && end) {
            Status(m, p, len, status);
            EndTransfer(m, s);
            return static_cast<int>(len);
        }
        if (status == kStatusRecord && !end) {
            // Acknowledged without being written: a printer that lost the record.
            Status(m, p, len, status);
            return static_cast<int>(len);
        }
        return refuse(status);
    }
    uint32_t sum = 0;
    for (size_t i = 2; i + 1 < len; ++i) sum += p[i];
    // The checksum is the complement of the low byte of the sum over count, address and data. It
    // is tested first, as the other fields mean nothing in a damaged record. A count of 0 also
    // fails here: the sum is 0, which asks for FF, but the byte compared is the count itself.
    if (static_cast<uint8_t>(~sum) != p[len - 1]) return refuse(kStatusRefused);
    size_t ab = (type == '1' || type == '9') ? 2 : (type == '2' || type == '8') ? 3 : 4;
    // Must come before the address is read and the data length worked out; a smaller count would
    // make the subtraction below wrap.
    if (p[2] < ab + 1) return refuse(kStatusSize);
    uint32_t address = 0;
    for (size_t i = 0; i < ab; ++i) address = (address << 8) | p[3 + i];
    // An S3 record with count 37 has 37 - 4 - 1 = 32 data bytes.
    uint32_t dl = static_cast<uint32_t>(p[2] - ab - 1);
    if (end) {
        Status(m, p, len, kStatusEnd);
        EndTransfer(m, s);
        return static_cast<int>(len);
    }
    if (!InFlash(m, address, dl)) return refuse(kStatusAddress);
    const uint8_t* data = p + 3 + ab;
    Store(s, address, data, dl);
    s.transferData.insert(s.transferData.end(), data, data + dl);
    ++s.recordsWritten;
    Status(m, p, len, kStatusRecord);
    return static_cast<int>(len);
}

int HandleBlockHeader(PrinterModel& m, const uint8_t* p, size_t n) {
    if (n < kBlockHeaderLength) return kNeedMore;
    FlashMemoryState& s = State(m);
    const bool last = p[1] == 'Z';
    const int taken = static_cast<int>(kBlockHeaderLength);
    uint8_t status = 0;
    if (Scripted(s, last ? "last" : "header", &status)) {
        if (status == kStatusHeader && last) {
            // A last header taken like any other: its (empty) data is complete at once.
            Status(m, p, kBlockHeaderLength, kStatusHeader);
            uint8_t dataStatus = kStatusData;
            Scripted(s, "data", &dataStatus);
            Status(m, p, kBlockHeaderLength, dataStatus);
            return taken;
        }
        // A rule that accepts an ordinary header falls through to the real checks, because the
        // block's address, length and CRC still have to be taken from it. Other scripted statuses
        // end the packet here.
        if (!(status == kStatusHeader && !last)) {
            if (status == kStatusEnd) EndTransfer(m, s);
            else ++s.refusals;
            Status(m, p, kBlockHeaderLength, status);
            return taken;
        }
    }
    uint32_t sum = 0;
    for (size_t i = 2; i <= 14; ++i) sum += p[i];
    uint32_t address = BE32(p + 3), length = BE32(p + 7);
    uint8_t answer = 0;
    // The checksum over bytes 2 to 14 comes first, so the later tests work on fields that arrived
    // whole. Then the first failing test picks the answer; 0 stays for a header that is accepted.
    if (static_cast<uint8_t>(~sum) != p[15]) answer = kStatusRefused;
    else if (p[2] != kBlockHeaderMark) answer = kStatusSize;
    // The last header closes the transfer; it carries no data.
    else if (last) answer = length == 0 ? kStatusEnd : kStatusSize;
    else if (length == 0 || length > kMaxBlockData) answer = kStatusSize;
    else if (!InFlash(m, address, length)) answer = kStatusAddress;
    if (answer == kStatusEnd) {
        Status(m, p, kBlockHeaderLength, kStatusEnd);
        EndTransfer(m, s);
        return taken;
    }
    if (answer != 0) {
        ++s.refusals;
        Status(m, p, kBlockHeaderLength, answer);
        return taken;
    }
    s.blockAddress = address;
    s.blockLength = length;
    s.blockCrc = BE32(p + 11);
    // A block always starts with an empty buffer; bytes left from an earlier one would count
    // towards the new length. The reserve is bounded, as length was checked against kMaxBlockData.
    s.blockData.clear();
    s.blockData.reserve(length);
    // From here on incoming bytes are block data whatever their value, so an 'S' among them does
    // not start a packet.
    m.SetMode(kModeFlashData);
    Status(m, p, kBlockHeaderLength, kStatusHeader);
    return taken;
}

int HandleBlockData(PrinterModel& m, const uint8_t* p, size_t n) {
    FlashMemoryState& s = State(m);
    // Takes no more than the block still lacks. With 1000 bytes announced and two pieces of 600,
    // the second call takes 400 and leaves 200 for the next packet.
    size_t take = std::min<size_t>(n, s.blockLength - s.blockData.size());
    s.blockData.insert(s.blockData.end(), p, p + take);
    if (s.blockData.size() < s.blockLength) return static_cast<int>(take);
    // Left before the checks, so that refused data also brings the printer back to where it
    // accepts a new header.
    m.SetMode(kModeMemory);
    // Block data carries no command of its own, so its answer is tied to these four bytes in the
    // form of a block header's start.
    const uint8_t tag[4] = {'S', 'A', 0x0D, 0x00};
    uint8_t status = 0;
    // A rule with status 84 accepts the data without looking at the CRC; any other scripted status
    // refuses it, and nothing is stored.
    if (Scripted(s, "data", &status)) {
        if (status != kStatusData) {
            ++s.refusals;
            Status(m, tag, 4, status);
            return static_cast<int>(take);
        }
    } else if (FlashCrc32(s.blockData.data(), s.blockData.size()) != s.blockCrc) {
        ++s.refusals;
        Status(m, tag, 4, kStatusCrc);
        return static_cast<int>(take);
    }
    Store(s, s.blockAddress, s.blockData.data(), s.blockLength);
    s.transferData.insert(s.transferData.end(), s.blockData.begin(), s.blockData.end());
    ++s.blocksWritten;
    Status(m, tag, 4, kStatusData);
    return static_cast<int>(take);
}

std::string Hex2(uint8_t v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

// One S2 or S3 record of the flash at address, n data bytes.
std::string UploadRecord(PrinterModel& m, uint32_t address, uint32_t n, bool wide, bool badSum) {
    Bytes body;
    // The count covers address, data and checksum: 32 bytes in an S2 record give 32 + 4 = 36, so
    // at address 0x1000 the text begins with S224001000.
    body.push_back(static_cast<uint8_t>(n + (wide ? 5 : 4)));
    for (int i = wide ? 3 : 2; i >= 0; --i) body.push_back(static_cast<uint8_t>(address >> (8 * i)));
    Bytes data = ReadFlash(m, address, n);
    body.insert(body.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (uint8_t b : body) sum += b;
    // Flipping the lowest bit makes the checksum wrong for certain while the rest of the record
    // stays right.
    body.push_back(static_cast<uint8_t>(~sum ^ (badSum ? 0x01 : 0x00)));
    std::string text = wide ? "S3" : "S2";
    for (uint8_t b : body) text += Hex2(b);
    return text;
}

// Sends the next record of the upload in progress, or ends it.
void UploadNext(PrinterModel& m, FlashMemoryState& s) {
    // The upload ends without a closing record: the request for more after the last one only
    // brings back memory mode.
    if (s.uploadRemaining == 0) {
        m.SetMode(kModeMemory);
        return;
    }
    uint32_t per = std::clamp<uint32_t>(ExtraNumber(m, "upload_record_bytes", kDefaultUploadRecordBytes), 1,
                                        kMaxUploadRecordBytes);
    uint32_t n = std::min(per, s.uploadRemaining);
    std::string fault = m.FaultSetting("upload_fault");
    // The number is used up even when the record is then kept back, so a fault for record N
    // strikes once and the repeat goes through. A new upload request does not restart the count.
    uint32_t index = s.uploadRecords++;
    auto faultAt = [&](const char* what) {
        std::string tag = std::string(what) + "@";
        return fault.rfind(tag, 0) == 0 && std::strtoul(fault.c_str() + tag.size(), nullptr, 10) == index;
    };
    // Leaves before address and remaining length move on, so the next request gets the same bytes.
    if (faultAt("silent")) return;   // the host times out and asks again
    std::string text = UploadRecord(m, s.uploadAddress, n, s.uploadWide, faultAt("checksum"));
    s.uploadAddress += n;
    s.uploadRemaining -= n;
    m.Emit(Bytes(text.begin(), text.end()));
}

int HandleUploadRequest(PrinterModel& m, const uint8_t* p, size_t n) {
    if (n < kUploadRequestLength) return kNeedMore;
    FlashMemoryState& s = State(m);
    uint32_t address = LE32(p + 3), length = LE32(p + 7);
    // Refused before the upload's state is touched, so an upload already running stays as it was.
    if (!InFlash(m, address, length)) {
        // Addresses the flash does not hold: refused, as a record for them would be.
        m.Reply(Bytes(p, p + kUploadRequestLength), Bytes{kHeader, kStatusAddress});
        return static_cast<int>(kUploadRequestLength);
    }
    s.uploadAddress = address;
    s.uploadRemaining = length;
    s.uploadWide = address >= kWideAddress;
    m.Reply(Bytes(p, p + kUploadRequestLength), Bytes{kHeader, kAck});
    // The mode must be set before UploadNext: for a length of 0 that call goes straight back to
    // memory mode, and the other order would leave the printer in upload mode. The first record
    // follows the answer without being asked for.
    m.SetMode(kModeUpload);
    UploadNext(m, s);
    return static_cast<int>(kUploadRequestLength);
}

// During an upload: 81 asks for the next record, 01 gives the upload up.
int HandleUploadAck(PrinterModel& m, const uint8_t* p, size_t) {
    FlashMemoryState& s = State(m);
    if (p[0] == kAck) UploadNext(m, s);
    else if (p[0] == kStatusRefused) m.SetMode(kModeMemory);
    // One byte is consumed in every case; a byte that is neither of the two is dropped and the
    // upload waits on.
    return 1;
}

// Zeros after a refused record: the printer answers once it has seen enough.
int HandleZeros(PrinterModel& m, const uint8_t* p, size_t n) {
    FlashMemoryState& s = State(m);
    // This handler has no prefix of its own, so outside a recovery it must turn bytes away.
    if (!s.recovering) return kNotMine;
    size_t i = 0;
    while (i < n && p[i] == 0x00) {
        ++i;
        // zerosSeen lives in the state because the zeros may come in pieces: 200 and then 100
        // bytes reach 256 at the 56th byte of the second piece. The remaining 44 are left
        // unconsumed.
        if (++s.zerosSeen >= kRecoveryZeros) {
            s.recovering = false;
            m.Emit(Bytes{kHeader, kStatusRefused, 0x00});
            break;
        }
    }
    // Another byte came first, so the host has stopped sending zeros. Recovery ends and the byte
    // is left to other handlers.
    if (i == 0) {
        s.recovering = false;
        return kNotMine;
    }
    return static_cast<int>(i);
}

}  // namespace

// CRC-32 with the highest bit first, start value FFFFFFFF and a complemented result. The bits are
// not reflected, so zlib's crc32 gives other values for the same data. The table is built once, on
// the first call.
uint32_t FlashCrc32(const uint8_t* data, size_t len) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return ~crc;
}

// Bytes never written read as FF, and so do addresses outside the flash, as the range is not
// checked. Pages are looked up with find, so reading makes no new ones.
Bytes ReadFlash(PrinterModel& m, uint32_t address, uint32_t length) {
    std::lock_guard<std::recursive_mutex> g(m.Lock());
    FlashMemoryState& s = State(m);
    Bytes out(length, 0xFF);
    for (uint32_t i = 0; i < length;) {
        uint32_t a = address + i;
        uint32_t off = a % FlashMemoryState::kPageSize;
        uint32_t n = std::min(length - i, FlashMemoryState::kPageSize - off);
        auto it = s.pages.find(a / FlashMemoryState::kPageSize);
        if (it != s.pages.end()) std::copy(it->second.begin() + off, it->second.begin() + off + n, out.begin() + i);
        i += n;
    }
    return out;
}

FlashCounts ReadFlashCounts(PrinterModel& m) {
    std::lock_guard<std::recursive_mutex> g(m.Lock());
    const FlashMemoryState& s = State(m);
    return FlashCounts{s.recordsWritten, s.blocksWritten, s.transfersEnded, s.refusals, s.bytesWritten};
}

void SetFlashStatusRules(PrinterModel& m, const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(m.Lock());
    // The text has to be stored first, since State parses it from there. Clearing the arrivals
    // makes N in the new rules count from this moment, and rulesLoaded = false forces the parse.
    m.SetFaultSetting("flash_status", text);
    FlashMemoryState& s = m.Extension<FlashMemoryState>();
    s.rules.clear();
    s.arrivals.clear();
    s.rulesLoaded = false;
    State(m);
}

// Puts data into the flash without a transfer: it shows in the written ranges and bytesWritten,
// but not in the record or block counts, nor in the data searched for an identity.
bool WriteFlash(PrinterModel& m, uint32_t address, const Bytes& data) {
    std::lock_guard<std::recursive_mutex> g(m.Lock());
    if (!InFlash(m, address, static_cast<uint32_t>(data.size()))) return false;
    Store(State(m), address, data.data(), static_cast<uint32_t>(data.size()));
    return true;
}

std::map<uint32_t, uint32_t> FlashWrittenRanges(PrinterModel& m) {
    std::lock_guard<std::recursive_mutex> g(m.Lock());
    return State(m).written;
}

std::string FlashDumpText(PrinterModel& m) {
    std::string out;
    for (auto [start, end] : FlashWrittenRanges(m)) {
        // Each written range is cut into S3 lines of 32 bytes with a shorter last one: 40 bytes
        // give lines of 32 and 8.
        for (uint32_t a = start; a < end; a += kDumpRecordBytes) {
            uint32_t n = std::min(kDumpRecordBytes, end - a);
            out += UploadRecord(m, a, n, true, false) + "\n";
        }
    }
    return out;
}

// Compares the data records of an S-record file with the flash, byte by byte. The checksums in the
// file are not tested. pBytes and pReport may be null.
bool CheckFlashAgainstFile(PrinterModel& m, const std::string& path, uint64_t* pBytes, std::string* pReport) {
    std::ifstream in(path);
    uint64_t bytes = 0, differ = 0;
    bool first = true, info = true, readable = static_cast<bool>(in);
    for (std::string line; readable && std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.size() < 4 || (line[0] != 'S' && line[0] != 's')) continue;
        char t = line[1];
        if (t != '1' && t != '2' && t != '3') continue;
        // After the hex is decoded, rec holds the count, ab address bytes, the data and the
        // checksum. Nine bytes from an S2 line thus hold 9 - 1 - 3 - 1 = 4 data bytes.
        size_t ab = t == '1' ? 2 : t == '2' ? 3 : 4;
        Bytes rec;
        for (size_t i = 2; i + 1 < line.size(); i += 2)
            rec.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
        if (rec.size() < ab + 2) continue;
        uint32_t address = 0;
        for (size_t i = 0; i < ab; ++i) address = (address << 8) | rec[1 + i];
        // The title record and the information records after it are not written.
        if (first) {
            first = false;
            continue;
        }
        // Only the unbroken run of these records after the title is skipped. Once another address
        // has come, a later record at this one is compared like the rest.
        if (info && address == kInfoAddress) continue;
        info = false;
        Bytes data(rec.begin() + 1 + static_cast<std::ptrdiff_t>(ab), rec.end() - 1);
        Bytes flash = ReadFlash(m, address, static_cast<uint32_t>(data.size()));
        for (size_t i = 0; i < data.size(); ++i)
            if (data[i] != flash[i]) ++differ;
        bytes += data.size();
    }
    if (pBytes) *pBytes = bytes;
    if (pReport) {
        std::ostringstream r;
        if (!readable) r << path << ": not readable";
        else if (differ == 0) r << path << ": all " << bytes << " data bytes are in the flash";
        else r << path << ": " << differ << " of " << bytes << " data bytes differ from the flash";
        *pReport = r.str();
    }
    // A file without a single compared byte does not pass, though nothing differed.
    return readable && differ == 0 && bytes > 0;
}

void InstallFlashMemoryCommands(PrinterModel& m) {
    m.RegisterHandler("flash-packet", Bytes{'S'}, kModeMemory, [](PrinterModel& model, const uint8_t* p, size_t n) {
        if (n < 2) return kNeedMore;
        switch (p[1]) {
            case '1': case '2': case '3': case '7': case '8': case '9': return HandleRecord(model, p, n);
            case 'A': case 'Z': return HandleBlockHeader(model, p, n);
            default: return kNotMine;
        }
    });
    m.RegisterHandler("flash-data", {}, kModeFlashData, HandleBlockData);
    // Taken during an upload as well, so a host can start again from another address without
    // giving up the first upload.
    m.RegisterHandler("upload-request", kUploadRequest, kModeMemory | kModeUpload, HandleUploadRequest);
    m.RegisterHandler("upload-ack", {}, kModeUpload, HandleUploadAck);
    m.RegisterHandler("flash-zeros", {}, kModeMemory, HandleZeros);
    m.RegisterFault("flash-status", "flash-status KIND@N=SS[xC]... (arrivals N.. of KIND answered SS)",
                    [](PrinterModel& model, const std::vector<std::string>& a, std::string* error) {
                        // One word is expected and none is there, so FaultWords fails and fills in
                        // the usage. The malformed rule below uses the same way out.
                        if (a.empty()) return FaultWords(a, 1, "flash-status KIND@N=SS[xC]...", error);
                        // New rules are added to a copy of the text in force. It is set only after
                        // all of them have passed, so one bad rule changes nothing. Setting it
                        // restarts the arrival counts for the old rules too.
                        std::string text = model.FaultSetting("flash_status");
                        for (const std::string& rule : a) {
                            size_t at = rule.find('@'), eq = rule.find('=');
                            if (at == std::string::npos || eq == std::string::npos || eq < at)
                                return FaultWords({}, 1, "flash-status KIND@N=SS[xC]...", error);
                            text += (text.empty() ? "" : " ") + rule;
                        }
                        SetFlashStatusRules(model, text);
                        return true;
                    });
    // Both faults use the one setting upload_fault, and UploadNext looks only at how its text
    // begins, so just one of the two can be in force at a time.
    for (const char* kind : {"checksum", "silent"}) {
        const std::string action = std::string("upload-") + kind;
        const std::string usage = action + " N";
        m.RegisterFault(action, usage + (std::string(kind) == "checksum" ? " (upload record N with a wrong checksum)"
                                                                        : " (upload record N not sent until asked again)"),
                        NumberedFault(usage, "upload_fault", false, std::string(kind) + "@"));
    }
}

}  // namespace qvsim
