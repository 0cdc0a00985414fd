/*
 * Reads ZIP archives, ZIP64 ones and those with a stub in front included, and unpacks them below a
 * folder. Open finds the end record and from it works out where the directory lies and how far a
 * stub shifts the offsets; the other operations need that state and fail until Open has succeeded.
 * ReadDirectory turns the directory into entries for both List and ExtractAll. ExtractAll first
 * checks the whole list, then passes the members one at a time to ExtractMember, which compares
 * each with its local header, size and CRC.
 */
#include "support/zip_archive.h"

#include <zlib.h>

#include <algorithm>

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
constexpr uint32_t kHostUnix = 3;
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeLink = 0120000;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagDescriptor = 8;   // CRC and sizes follow the data; the directory has them
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigEnd = 0x06054b50;
constexpr uint32_t kSigEnd64 = 0x06064b50;
constexpr uint32_t kSigEnd64Locator = 0x07064b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kEnd64Size = 56;
constexpr size_t kEnd64LocatorSize = 20;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFFu;   // "the value is in the ZIP64 extra field"
constexpr uint16_t kZip64Marker16 = 0xFFFF;

// ZIP numbers are little-endian; putting them together byte by byte works at odd addresses and on
// any host byte order.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }

// True when n bytes from offset lie inside the first size bytes.
bool Inside(uint64_t offset, uint64_t n, uint64_t size) { return offset <= size && n <= size - offset; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Creates every folder on the way to relative path rel below root (all of
// rel when it names a folder).
bool MakeParents(const std::string& root, const std::string& rel, bool includeLast) {
    size_t pos = 0;
    while (true) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string::npos) {
            if (includeLast && pos < rel.size()) return qvplatform::MakeFolder(root + "/" + rel);
            return true;
        }
        // Makes one folder per slash, outermost first: for "a/b/c.txt" it makes a, then a/b, and
        // the file name itself is left out unless includeLast is set.
        if (!qvplatform::MakeFolder(root + "/" + rel.substr(0, slash))) return false;
        pos = slash + 1;
    }
}

// Ends an inflate stream however extraction leaves.
struct InflateGuard {
    // Must be set up only after inflateInit2 has succeeded, and must not outlive the stream it
    // points to.
    z_stream* s;
    ~InflateGuard() { inflateEnd(s); }
};

}  // namespace

// One directory record: the public member data plus what ExtractMember needs to find and check the
// packed bytes. Sizes and offsets are 64 bits wide, since ZIP64 values may replace the 32-bit
// ones.
struct TZipArchive::ENTRY {
    ZIP_MEMBER Member;
    uint16_t nFlags = 0;
    uint16_t nMethod = 0;
    uint32_t nCrc = 0;
    uint64_t nPacked = 0;
    uint64_t nLocal = 0;   // local header offset as the directory gives it (without the stub)
};

TZipArchive::~TZipArchive() { Close(); }

bool TZipArchive::ReadAt(uint64_t offset, void* buf, size_t n) {
    // The range is checked against nFileSize, so Open has to set that before its first read. A
    // short read counts as a failure.
    if (!Inside(offset, n, nFileSize)) return false;
    return File.Seek(offset) && File.Read(buf, n) == static_cast<int64_t>(n);
}

bool TZipArchive::Open(const std::string& path) {
    // Drops any archive opened before. Each failure below closes again, and bOpen is set only at
    // the very end, so a failed Open leaves nothing half set.
    Close();
    if (!File.Open(path)) return false;
    int64_t size = File.Size();
    if (size < static_cast<int64_t>(kEndSize)) {
        Close();
        return false;
    }
    nFileSize = static_cast<uint64_t>(size);

    // The end record lies within the last 22 + 65535 bytes. A comment may hold
    // the signature too: the record whose comment ends the file is taken, else
    // the last one whose comment fits in it (some tools append bytes).
    size_t tailLen = static_cast<size_t>(std::min<uint64_t>(nFileSize, kEndSize + kMaxComment));
    uint64_t tailStart = nFileSize - tailLen;
    std::vector<uint8_t> tail(tailLen);
    if (!ReadAt(tailStart, tail.data(), tail.size())) {
        Close();
        return false;
    }
    size_t endPos = tailLen;
    // i is lowered before its first use, so the scan starts at the last place where a whole record
    // fits: with a tail of 100 bytes it runs from 78 down to 0.
    for (size_t i = tailLen - kEndSize + 1; i-- > 0;) {
        if (Get32(&tail[i]) != kSigEnd) continue;
        size_t recordEnd = i + kEndSize + Get16(&tail[i + 20]);
        if (recordEnd == tailLen) {
            endPos = i;
            break;
        }
        // tailLen stands for "none yet". Scanning backwards, the first record that fits is the
        // last one in the file; it is kept while the search goes on for one whose comment ends
        // exactly at the end.
        if (recordEnd < tailLen && endPos == tailLen) endPos = i;
    }
    if (endPos == tailLen) {
        Close();
        return false;
    }
    const uint8_t* end = &tail[endPos];
    uint64_t endAt = tailStart + endPos;
    uint64_t disk = Get16(end + 4), dirDisk = Get16(end + 6);
    uint64_t onDisk = Get16(end + 8), entries = Get16(end + 10);
    uint64_t dirSize = Get32(end + 12), dirOffset = Get32(end + 16);
    uint64_t recordAt = endAt;   // the directory ends where this record starts

    // A ZIP64 locator, when present, stands directly before the end record. The values of the
    // record it leads to then replace all those read above.
    uint8_t loc[kEnd64LocatorSize];
    if (endAt >= kEnd64LocatorSize && ReadAt(endAt - kEnd64LocatorSize, loc, sizeof loc) &&
        Get32(loc) == kSigEnd64Locator) {
        uint64_t locAt = endAt - kEnd64LocatorSize;
        uint64_t declared = Get64(loc + 8);
        uint8_t rec[kEnd64Size];
        // Where the locator says, or (with a stub in front, which shifts
        // everything) right before the locator.
        uint64_t found = locAt;
        if (Inside(declared, kEnd64Size, locAt) && ReadAt(declared, rec, sizeof rec) && Get32(rec) == kSigEnd64)
            found = declared;
        else if (locAt >= kEnd64Size && ReadAt(locAt - kEnd64Size, rec, sizeof rec) && Get32(rec) == kSigEnd64)
            found = locAt - kEnd64Size;
        // Neither branch above can yield locAt itself, as the record must end at or before the
        // locator; equality therefore means that no ZIP64 record was found.
        if (found == locAt) {
            Close();
            return false;
        }
        disk = Get32(rec + 16);
        dirDisk = Get32(rec + 20);
        onDisk = Get64(rec + 24);
        entries = Get64(rec + 32);
        dirSize = Get64(rec + 40);
        dirOffset = Get64(rec + 48);
        recordAt = found;
    }

    // One-volume archives only; every record takes at least 46 bytes.
    if (disk != 0 || dirDisk != 0 || onDisk != entries || dirSize > recordAt || entries > dirSize / kCentralSize) {
        Close();
        return false;
    }
    // A stub in front moves the directory (and every member) back by its
    // length: the distance between where the directory really ends and where
    // the end record says it does.
    uint64_t dirStart = recordAt - dirSize;
    // The check above keeps dirSize within recordAt, so dirStart cannot wrap; this one does the
    // same for the shift. Example: a directory of 500 bytes ending at 6000 starts at 5500, and a
    // recorded offset of 4500 means a stub of 1000 bytes.
    if (dirOffset > dirStart) {
        Close();
        return false;
    }
    uint64_t shift = dirStart - dirOffset;
    // An empty directory has no record whose signature could be probed, so its shift is kept as
    // computed.
    if (shift != 0 && entries != 0) {
        uint8_t sig[4];
        bool atShifted = ReadAt(dirStart, sig, sizeof sig) && Get32(sig) == kSigCentral;
        // Something other than a stub (a record between directory and end):
        // the offsets are right as they are.
        if (!atShifted && ReadAt(dirOffset, sig, sizeof sig) && Get32(sig) == kSigCentral) {
            dirStart = dirOffset;
            shift = 0;
        }
    }
    nDirStart = dirStart;
    nDirSize = dirSize;
    nEntries = entries;
    nShift = shift;
    bOpen = true;
    return true;
}

void TZipArchive::Close() {
    File.Close();
    bOpen = false;
    nFileSize = nDirStart = nDirSize = nEntries = nShift = 0;
}

// Accepts only relative names that cannot climb out of the target folder. Both slashes count as
// separators on every platform, since LocalName later turns one into the other. A single trailing
// separator passes, as folder members have one.
bool TZipArchive::IsSafeMemberName(const std::string& name) {
    if (name.empty() || IsSeparator(name[0])) return false;
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, are not negative and
    // rejected as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == ':') return false;   // ':' also rules out drive letters
    size_t start = 0;
    // The <= matters for "a/": the last round starts at the end of the name, finds an empty last
    // part and stops there.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end])) ++end;
        std::string part = name.substr(start, end - start);
        bool last = end >= name.size();
        if (part.empty() && !last) return false;      // "a//b"
        if (part == ".." || part == ".") return false;
        if (last) break;
        start = end + 1;
    }
    return true;
}

// MakeParents splits at '/' only, so backslashes are converted here; trailing separators go too,
// and "a\b\" becomes "a/b".
std::string TZipArchive::LocalName(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '\\') c = '/';
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Walks exactly nEntries records and fails as a whole on the first one that does not fit; out may
// then hold the entries read so far. More entries than maxMembers is also a failure.
bool TZipArchive::ReadDirectory(std::vector<ENTRY>* out, size_t maxMembers) {
    out->clear();
    if (!bOpen || nEntries > maxMembers) return false;
    out->reserve(static_cast<size_t>(nEntries));   // bounded by the directory's real size
    uint64_t pos = nDirStart;
    const uint64_t dirEnd = nDirStart + nDirSize;
    std::vector<uint8_t> var;
    for (uint64_t i = 0; i < nEntries; ++i) {
        uint8_t h[kCentralSize];
        // pos never passes dirEnd, because the full record length is checked before pos moves on;
        // the unsigned subtraction therefore cannot wrap.
        if (dirEnd - pos < kCentralSize || !ReadAt(pos, h, sizeof h) || Get32(h) != kSigCentral) return false;
        size_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
        uint64_t recLen = kCentralSize + nameLen + extraLen + commentLen;
        if (dirEnd - pos < recLen) return false;
        // Only name and extra field are read. The comment is stepped over through recLen.
        var.resize(nameLen + extraLen);
        if (!var.empty() && !ReadAt(pos + kCentralSize, var.data(), var.size())) return false;

        ENTRY e;
        uint16_t madeBy = Get16(h + 4);
        uint32_t external = Get32(h + 38);
        e.nFlags = Get16(h + 8);
        e.nMethod = Get16(h + 10);
        e.nCrc = Get32(h + 16);
        e.nPacked = Get32(h + 20);
        uint64_t unpacked = Get32(h + 24);
        e.nLocal = Get32(h + 42);
        // Noted before any value is replaced, because the markers decide which values the ZIP64
        // field holds. With only the unpacked size and the local offset marked, the size is in its
        // bytes 0 to 7 and the offset in bytes 8 to 15.
        bool needUnpacked = unpacked == kZip64Marker32, needPacked = e.nPacked == kZip64Marker32;
        bool needLocal = e.nLocal == kZip64Marker32, needDisk = Get16(h + 34) == kZip64Marker16;
        if (needUnpacked || needPacked || needLocal || needDisk) {
            // The ZIP64 field holds, in this order, only the values marked as too large.
            const uint8_t* x = var.data() + nameLen;
            size_t left = extraLen;
            bool found = false;
            while (left >= 4 && !found) {
                uint16_t id = Get16(x), len = Get16(x + 2);
                // A field longer than what is left ends the search; found stays false and the
                // record is refused below, since a marked value would have no real one.
                if (len > left - 4) break;
                if (id == kExtraZip64) {
                    const uint8_t* f = x + 4;
                    size_t fl = len;
                    auto take = [&](bool need, uint64_t* v) {
                        if (!need) return true;
                        if (fl < 8) return false;
                        *v = Get64(f);
                        f += 8;
                        fl -= 8;
                        return true;
                    };
                    if (!take(needUnpacked, &unpacked) || !take(needPacked, &e.nPacked) ||
                        !take(needLocal, &e.nLocal) || (needDisk && fl < 4))
                        return false;
                    found = true;
                }
                x += 4 + len;
                left -= 4 + len;
            }
            if (!found) return false;
        }
        ZIP_MEMBER& m = e.Member;
        m.Name.assign(reinterpret_cast<const char*>(var.data()), nameLen);
        m.nSize = unpacked;
        m.bFolder = !m.Name.empty() && IsSeparator(m.Name.back());
        // The high byte of "made by" names the host system; for Unix the file mode sits in the
        // upper 16 bits of the external attributes. A mode of 0120777 masks to 0120000, a symbolic
        // link.
        m.bLink = ((madeBy >> 8) & 0xFF) == kHostUnix && ((external >> 16) & kModeTypeMask) == kModeLink;
        m.bEncrypted = (e.nFlags & kFlagEncrypted) != 0;
        out->push_back(std::move(e));
        pos += recLen;
    }
    return true;
}

// Leaves out empty when the directory cannot be read; when no archive is open, out is not touched.
bool TZipArchive::List(std::vector<ZIP_MEMBER>* out, size_t maxMembers) {
    if (!bOpen) return false;
    out->clear();
    std::vector<ENTRY> entries;
    if (!ReadDirectory(&entries, maxMembers)) return false;
    out->reserve(entries.size());
    for (ENTRY& e : entries) out->push_back(std::move(e.Member));
    return true;
}

// Unpacks one member into path. *total runs on over all members of one ExtractAll call, so
// maxTotalBytes bounds the sum and not each file.
TZipArchive::Result TZipArchive::ExtractMember(const ENTRY& e, const std::string& path, uint64_t maxTotalBytes,
                                               uint64_t* total) {
    const uint64_t size = e.Member.nSize;
    // The local header must agree with the directory and, with the data,
    // lie inside the file.
    if (!Inside(e.nLocal, kLocalSize, nFileSize - nShift)) return Result::Damaged;
    // The directory's offset does not count the stub. The check above took nShift off the file
    // size, so the shifted header still lies inside the file.
    uint64_t at = e.nLocal + nShift;
    uint8_t h[kLocalSize];
    if (!ReadAt(at, h, sizeof h) || Get32(h) != kSigLocal) return Result::Damaged;
    uint16_t flags = Get16(h + 6);
    if (Get16(h + 8) != e.nMethod || Get16(h + 26) != e.Member.Name.size()) return Result::Damaged;
    // The extra field's length must come from the local header, as it may differ from the one in
    // the directory.
    uint64_t dataAt = at + kLocalSize + Get16(h + 26) + Get16(h + 28);
    if (!Inside(at, dataAt - at, nFileSize) || !Inside(dataAt, e.nPacked, nFileSize)) return Result::Damaged;
    // With a descriptor the CRC and sizes in the local header are not final, so only the
    // directory's values are used. Otherwise they must match, except for a size marked as ZIP64.
    if (!(flags & kFlagDescriptor)) {
        uint32_t packed = Get32(h + 18), unpacked = Get32(h + 22);
        if (Get32(h + 14) != e.nCrc || (packed != kZip64Marker32 && packed != e.nPacked) ||
            (unpacked != kZip64Marker32 && unpacked != size))
            return Result::Damaged;
    }
    if (e.nMethod == kMethodStored && e.nPacked != size) return Result::Damaged;

    qvplatform::TWriteFile out;
    if (!out.Create(path)) return Result::WriteFailed;
    std::vector<uint8_t> in(kCopyChunk);
    uint64_t pos = dataAt, left = e.nPacked, written = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Both limits are tested before the chunk is written. If a member declared as 100 bytes
    // inflates to a full 64 KiB chunk, written exceeds size and nothing of that chunk reaches the
    // file.
    auto emit = [&](const uint8_t* p, size_t n) {
        *total += n;
        written += n;
        if (*total > maxTotalBytes) return Result::TooLarge;
        if (written > size) return Result::Damaged;
        crc = crc32(crc, p, static_cast<uInt>(n));
        return out.Write(p, n) ? Result::Ok : Result::WriteFailed;
    };
    // Returns 0 for a failed read. Both callers call it only while left is above 0, so 0 cannot
    // mean "no more data".
    auto fill = [&]() {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        if (!ReadAt(pos, in.data(), n)) return size_t(0);
        pos += n;
        left -= n;
        return n;
    };

    if (e.nMethod == kMethodStored || (e.nPacked == 0 && size == 0)) {
        // (Some writers give an empty member method 8 and no packed bytes at all.)
        while (left > 0) {
            size_t n = fill();
            if (n == 0) return Result::Damaged;
            Result r = emit(in.data(), n);
            if (r != Result::Ok) return r;
        }
    } else {
        z_stream zs{};
        // Negative window bits select raw deflate: ZIP members carry no zlib header or checksum,
        // which is why the CRC is computed here.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Result::Damaged;
        InflateGuard guard{&zs};
        std::vector<uint8_t> buf(kCopyChunk);
        bool ended = false;
        while (!ended) {
            // With the packed data used up inflate still runs: it may hold
            // output back; without any progress it reports a buffer error.
            if (zs.avail_in == 0 && left > 0) {
                size_t n = fill();
                if (n == 0) return Result::Damaged;
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(n);
            }
            // The whole buffer is offered again each round, so what inflate produced is the buffer
            // size minus avail_out.
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                ended = true;
            else if (rc != Z_OK)
                return Result::Damaged;   // corrupt, or cut short before the stream's end
            Result r = emit(buf.data(), buf.size() - zs.avail_out);
            if (r != Result::Ok) return r;
        }
    }
    // Catches output that is too short as well as altered data; emit has already stopped output
    // that is too long. A failing Close counts as a failed write.
    if (written != size || static_cast<uint32_t>(crc) != e.nCrc) return Result::Damaged;
    return out.Close() ? Result::Ok : Result::WriteFailed;
}

// Stops at the first member that fails; nothing here removes the files finished before it. While
// members are checked or unpacked, detail receives the name of the one that failed.
TZipArchive::Result TZipArchive::ExtractAll(const std::string& folder, uint64_t maxTotalBytes,
                                            size_t maxMembers, std::string* detail) {
    if (!bOpen) return Result::NotOpen;
    std::vector<ENTRY> entries;
    if (!ReadDirectory(&entries, maxMembers)) return Result::Damaged;

    // Every member is checked before anything is written.
    uint64_t declared = 0;
    for (const ENTRY& e : entries) {
        const ZIP_MEMBER& m = e.Member;
        if (!IsSafeMemberName(m.Name) || m.bLink) {
            if (detail) *detail = m.Name;
            return Result::UnsafeName;
        }
        if (m.bEncrypted || (!m.bFolder && e.nMethod != kMethodStored && e.nMethod != kMethodDeflate)) {
            if (detail) *detail = m.Name;
            return Result::Damaged;
        }
        // declared never exceeds maxTotalBytes, so the subtraction cannot wrap, whereas adding a
        // huge m.nSize could. With a limit of 100 and 60 declared, a member of 41 is refused.
        if (m.nSize > maxTotalBytes - declared) {
            if (detail) *detail = m.Name;
            return Result::TooLarge;
        }
        declared += m.nSize;
    }

    // Counts the bytes really produced, separately from the declared sizes summed above.
    uint64_t total = 0;
    for (const ENTRY& e : entries) {
        const ZIP_MEMBER& m = e.Member;
        if (detail) *detail = m.Name;
        std::string rel = LocalName(m.Name);
        if (m.bFolder) {
            if (!MakeParents(folder, rel, true)) return Result::WriteFailed;
            continue;
        }
        // An archive need not list its folders, so the parents are made for every file too.
        if (!MakeParents(folder, rel, false)) return Result::WriteFailed;
        Result r = ExtractMember(e, folder + "/" + rel, maxTotalBytes, &total);
        if (r != Result::Ok) return r;
    }
    if (detail) detail->clear();
    return Result::Ok;
}
