// mkfirmware: writes firmware fixtures (mot/mox, bak, zip packages with an
// optional stub) for the simulator, the tests, the demo and the benchmarks.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "firmware_maker.h"
#include "flashwriter/files/mox_scrambler.h"

using namespace fwmake;

namespace {

// Builds one test file per run: main hands the arguments to the maker named by the first word. A
// maker walks its arguments once, stops at the first bad one, and only then builds the file and
// passes its bytes to WriteAll, so a refused option leaves an existing output file as it was.
// Refusals go through Fail, whose return value travels back through the maker and becomes the exit
// status.
constexpr const char* kUsage =
    "usage: mkfirmware mot [options] OUT.mot|OUT.mox\n"
    "       mkfirmware bak [options] OUT.bak\n"
    "       mkfirmware zip [--stub N] OUT.zip|OUT.exe|OUT.vfu MEMBER=FILE...\n"
    "\n"
    "mot: an S-record firmware file; OUT ending in .mox is scrambled with the\n"
    "key made of the prefix and the file's lower-cased name (x -> t).\n"
    "  --s37              32-bit records (S3 data, S7 end) instead of S2/S8\n"
    "  --id N             printer ID in the short title form (default 0x3A)\n"
    "  --id36 N           extended ID: title 01 7F 80 FE and five digits\n"
    "  --title TEXT       title text (default FIRMWARE)\n"
    "  --kind C           Info06 letter: M main, B boot, R rewrite (default M)\n"
    "  --no-info06        leave the Info06 record out\n"
    "  --version-id N     Info06 version ID (default 1)\n"
    "  --version TEXT     Info06 version text (default 1.00)\n"
    "  --printer TEXT     Info06 printer name (default QV-100)\n"
    "  --one-nul          Info06 with one NUL only (texts then not read)\n"
    "  --info03 N         N Info03 entries, up to 80 per record\n"
    "  --font             add the font marker record\n"
    "  --identity         repeat the Info06 bytes as data after the last data\n"
    "                     block (the simulated printer reports that version\n"
    "                     once the file is written)\n"
    "  --data A:S[:R]     S data bytes from address A in records of R bytes\n"
    "                     (default 32); repeat for gaps (default 0x1000:256)\n"
    "  --end A            end record address (default 0)\n"
    "  --lower            lower-case 's' and hexadecimal digits\n"
    "  --bad-checksum     corrupt the checksum of the first data record\n"
    "  --prefix TEXT      scramble prefix for .mox (default: setting\n"
    "                     QVLNK_SCRAMBLE_PREFIX, else QVMOX)\n"
    "\n"
    "bak: a backup file (256-byte header, logo part, settings part).\n"
    "  --model TEXT       model name (default \"QV-100\" + CR LF)\n"
    "  --firmware TEXT    firmware version (default 1.00)\n"
    "  --date TEXT        backup date (default 2026/01/02 03:04)\n"
    "  --font-name TEXT   font name (default FONT-A)\n"
    "  --logo N           logo part bytes (default 40)\n"
    "  --settings N       settings part bytes (default 20)\n"
    "  --logo-keep K      cLogoDataKeep (default 1)\n"
    "  --settings-keep K  cPrinterSettingsKeep (default 1)\n"
    "  --header-len N     ulHeaderLen (default 256)\n"
    "  --header-version N cHeaderVersion (default 1)\n"
    "\n"
    "zip: a package holding each FILE under the name MEMBER (a MEMBER ending\n"
    "in / is a folder entry, FILE then ignored).\n"
    "  --stub N           put N stub bytes in front (self-extracting exe/vfu)\n";

int Fail(const char* what, const char* arg = "") {
    std::fprintf(stderr, "mkfirmware: %s%s\n%s", what, arg, kUsage);
    return 2;
}

// Base 0 lets strtoull read the prefix: 0x1000 is 4096, 256 is decimal and 010 is octal 8. The end
// pointer must reach the terminating null, so 12k is refused, as are a missing and an empty value.
bool Number(const char* s, uint64_t* out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    *out = std::strtoull(s, &end, 0);
    return end && *end == 0;
}

bool WriteAll(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

// False means the file could not be opened, and out then keeps its old content. An empty file
// gives true with out empty.
bool ReadAll(const std::string& path, Bytes* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Only s is lowered, so tail must be given in lower case: OUT.MOX matches .mox. The cast keeps
// bytes above 127 from reaching tolower as negative numbers, for which its behaviour is undefined.
bool EndsWithNoCase(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
    return true;
}

// Records are appended as title, Info06, Info03, font marker, data blocks, identity and end
// record. Scrambling comes after all of them because it works in place on the finished text.
int MakeMot(int argc, char** argv) {
    struct Block {
        uint64_t addr, size, rec;
    };
    bool wide = false, info06 = true, oneNul = false, font = false, lower = false, badSum = false, ext = false;
    bool identity = false;
    uint64_t id = 0x3A, id36 = 0, versionId = 1, info03 = 0, endAddr = 0;
    std::string title = "FIRMWARE", version = "1.00", printer = "QV-100", kind = "M", out, prefix;
    std::vector<Block> blocks;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // num and text move i past the value only when they accept it, so the loop's own ++i then
        // lands on the next option.
        auto num = [&](uint64_t* n) { return Number(v, n) ? (++i, true) : false; };
        auto text = [&](std::string* s) { return v ? (*s = v, ++i, true) : false; };
        bool ok = true;
        if (a == "--s37") wide = true;
        else if (a == "--id") ok = num(&id);
        else if (a == "--id36") ok = num(&id36), ext = true;
        else if (a == "--title") ok = text(&title);
        else if (a == "--kind") ok = text(&kind) && kind.size() == 1;
        else if (a == "--no-info06") info06 = false;
        else if (a == "--version-id") ok = num(&versionId);
        else if (a == "--version") ok = text(&version);
        else if (a == "--printer") ok = text(&printer);
        else if (a == "--one-nul") oneNul = true;
        else if (a == "--info03") ok = num(&info03);
        else if (a == "--font") font = true;
        else if (a == "--identity") identity = true;
        else if (a == "--end") ok = num(&endAddr);
        else if (a == "--lower") lower = true;
        else if (a == "--bad-checksum") badSum = true;
        else if (a == "--prefix") ok = text(&prefix);
        else if (a == "--data") {
            Block b{0, 0, 32};
            std::string s = v ? v : "";
            // For 0x1000:256:16 the colons are at 6 and 10, which separates address, size and
            // record length. With a single colon c2 is npos and rec stays 32; with none both are
            // npos and ok turns false.
            size_t c1 = s.find(':'), c2 = s.find(':', c1 == std::string::npos ? c1 : c1 + 1);
            // An S-record counts its address, data and checksum bytes in one byte, at most 255.
            // Three address bytes leave room for 251 data bytes, four for 250. A length of 0 would
            // keep the data loop below from advancing.
            ok = c1 != std::string::npos && Number(s.substr(0, c1).c_str(), &b.addr) &&
                 Number(s.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1).c_str(), &b.size) &&
                 (c2 == std::string::npos || Number(s.substr(c2 + 1).c_str(), &b.rec)) && b.rec >= 1 &&
                 b.rec <= (wide ? 250u : 251u);
            if (ok) blocks.push_back(b), ++i;
        } else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
        else return Fail("unknown option ", a.c_str());
        if (!ok) return Fail("bad value for ", a.c_str());
    }
    if (out.empty()) return Fail("no output file");
    if (blocks.empty()) blocks.push_back({0x1000, 256, 32});

    Mot m;
    m.wide = wide;
    Bytes t = ext ? TitleData36(static_cast<uint32_t>(id36), title) : TitleData(static_cast<uint8_t>(id), title);
    std::string& s = m.text;
    s.reserve(static_cast<size_t>(blocks[0].size) * 5 / 2 + 4096);
    s += SRecord(m.DataType(), 0, t, lower);
    if (info06)
        s += SRecord(m.DataType(), kInfoAddress,
                     Info06Data(kind[0], static_cast<uint8_t>(versionId), version, printer, oneNul ? 1 : 2), lower);
    // 200 entries become records of 80, 80 and 40, with done at 0, 80 and 160; 0 entries write no
    // record.
    for (uint64_t done = 0; done < info03;) {
        uint64_t n = std::min<uint64_t>(80, info03 - done);
        s += SRecord(m.DataType(), kInfoAddress, Info03Data(static_cast<int>(n), static_cast<uint8_t>(done)), lower);
        done += n;
    }
    if (font) s += SRecord(m.DataType(), kInfoAddress, FontMarkerData(), lower);
    // Declared outside both loops, so the checksum is spoiled in one data record of the whole
    // file, not in one per block.
    bool first = true;
    Bytes chunk;
    for (const Block& b : blocks) {
        // A block of 100 bytes in records of 32 gives 32, 32, 32 and 4. A size of 0 passes the
        // second condition once, writes one record without data and leaves by the break below.
        for (uint64_t off = 0; off < b.size || (b.size == 0 && off == 0); off += b.rec) {
            uint64_t n = std::min<uint64_t>(b.rec, b.size - off);
            chunk.resize(n);
            // Each byte depends on its address alone, so the record length does not change the
            // content: 0x1000 holds 7, 0x1001 holds 38. The pattern repeats after 256 addresses.
            for (uint64_t k = 0; k < n; ++k) chunk[k] = static_cast<uint8_t>((b.addr + off + k) * 31 + 7);
            s += SRecord(m.DataType(), static_cast<uint32_t>(b.addr + off), chunk, lower, badSum && first);
            first = false;
            if (b.size == 0) break;
        }
    }
    if (identity) {
        // This is the last block on the command line, not the highest in memory. After the default
        // block the bytes go to 0x1000 + 256 = 0x1100.
        const Block& last = blocks.back();
        s += SRecord(m.DataType(), static_cast<uint32_t>(last.addr + last.size),
                     Info06Data(kind[0], static_cast<uint8_t>(versionId), version, printer, oneNul ? 1 : 2), lower);
    }
    s += SRecord(m.EndType(), static_cast<uint32_t>(endAddr), {}, lower);

    if (EndsWithNoCase(out, ".mox")) {
        // The key depends on the name without its folders: dir/FW.MOX gives fw.mox. With neither
        // kind of slash in the path the name starts at 0.
        std::string name = out.substr(out.find_last_of("/\\") == std::string::npos ? 0 : out.find_last_of("/\\") + 1);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string key = qvfiles::ScrambleKey(prefix.empty() ? qvfiles::ScramblePrefix() : prefix, name);
        qvfiles::Scramble(reinterpret_cast<uint8_t*>(s.data()), s.size(), key);
    }
    return WriteAll(out, s) ? 0 : Fail("cannot write ", out.c_str());
}

int MakeBak(int argc, char** argv) {
    Bak b;
    std::string out;
    uint64_t logo = b.logo.size(), settings = b.settings.size(), n = 0;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto num = [&](uint64_t* x) { return Number(v, x) ? (++i, true) : false; };
        auto text = [&](std::string* s) { return v ? (*s = v, ++i, true) : false; };
        bool ok = true;
        if (a == "--model") ok = text(&b.model);
        else if (a == "--firmware") ok = text(&b.firmware);
        else if (a == "--date") ok = text(&b.date);
        else if (a == "--font-name") ok = text(&b.font);
        else if (a == "--logo") ok = num(&logo);
        else if (a == "--settings") ok = num(&settings);
        else if (a == "--logo-keep") ok = num(&n), b.logoKeep = static_cast<uint8_t>(n);
        else if (a == "--settings-keep") ok = num(&n), b.settingsKeep = static_cast<uint8_t>(n);
        else if (a == "--header-len") ok = num(&n) && n >= sizeof(BAK_HEADER) && n <= 0xFFFF, b.headerLen = static_cast<uint16_t>(n);
        else if (a == "--header-version") ok = num(&n), b.version = static_cast<uint8_t>(n);
        else if (!a.empty() && a[0] != '-' && out.empty()) out = a;
        else return Fail("unknown option ", a.c_str());
        // Some assignments in the chain follow a comma and so run even for a refused value;
        // returning here keeps such a value out of Build.
        if (!ok) return Fail("bad value for ", a.c_str());
    }
    if (out.empty()) return Fail("no output file");
    // Both parts are refilled even when no size was given: Bak's defaults supply only the lengths.
    b.logo = Pattern(static_cast<size_t>(logo), 0x11);
    b.settings = Pattern(static_cast<size_t>(settings), 0x55);
    Bytes bytes = b.Build();
    return WriteAll(out, std::string(bytes.begin(), bytes.end())) ? 0 : Fail("cannot write ", out.c_str());
}

int MakeZip(int argc, char** argv) {
    uint64_t stub = 0;
    std::string out;
    std::vector<ZipEntry> entries;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--stub") {
            if (i + 1 >= argc || !Number(argv[i + 1], &stub)) return Fail("bad value for ", "--stub");
            ++i;
        } else if (out.empty() && !a.empty() && a[0] != '-') {
            out = a;
        } else if (size_t eq = a.find('='); eq != std::string::npos && eq > 0) {
            // The split is at the first equals sign, so FILE may contain one and MEMBER may not.
            // eq > 0 makes the name non-empty, which back() below needs.
            ZipEntry e;
            e.name = a.substr(0, eq);
            // A name ending in a slash skips ReadAll, so FILE need not exist.
            if (e.name.back() != '/' && !ReadAll(a.substr(eq + 1), &e.data)) return Fail("cannot read ", a.c_str());
            entries.push_back(std::move(e));
        } else {
            return Fail("bad member ", a.c_str());
        }
    }
    if (out.empty()) return Fail("no output file");
    // WriteZip takes a path, so the archive goes to a side file and is read back, which lets the
    // stub be put in front of it. The side file is gone before OUT is written.
    std::string tmp = out + ".part";
    if (!WriteZip(tmp, entries)) return Fail("cannot write ", out.c_str());
    Bytes zip;
    ReadAll(tmp, &zip);
    std::remove(tmp.c_str());
    std::string all;
    // --stub 4 gives M, Z, 0x90, 0x90, the first two being the mark of a DOS or Windows program; 0
    // leaves a plain zip.
    for (uint64_t k = 0; k < stub; ++k) all += static_cast<char>(k < 2 ? "MZ"[k] : 0x90);
    all.append(zip.begin(), zip.end());
    return WriteAll(out, all) ? 0 : Fail("cannot write ", out.c_str());
}

}  // namespace

// Usage shown for want of arguments is an error, on stderr with status 2; usage asked for goes to
// stdout with 0. The makers get argv moved by 2, so their index 0 is the word after the fixture
// kind.
int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string what = argv[1];
    if (what == "mot") return MakeMot(argc - 2, argv + 2);
    if (what == "bak") return MakeBak(argc - 2, argv + 2);
    if (what == "zip") return MakeZip(argc - 2, argv + 2);
    return Fail("unknown fixture ", argv[1]);
}
