/*
 * Collects the files of one run into a single list kept in writing order, unpacking archives on
 * the way. AddFile turns a name into one or more NameList entries; each is loaded and then placed
 * by Insert, which also records the boot and main versions. CheckNoOperation judges the finished
 * list by position, so it relies on the order Insert keeps. Unpacked members lie under
 * PrivateFolder, which is made at the first archive, shared by later ones, and removed by
 * DeleteExtracted or else by the destructor.
 */
#include "flashwriter/files/firmware_file_list.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <new>

#include "flashwriter/result_codes.h"
#include "platform/file_access.h"
#include "platform/last_error.h"
#include "platform/settings.h"
#include "support/debug.h"
#include "support/zip_archive.h"

namespace {

constexpr int32_t kLevelMain = 10;
constexpr int32_t kLevelSteps = 20;
constexpr int32_t kLevelDump = 30;
constexpr const char* kExtractPrefix = "qvlnk-fw-";

// Compares only the first three characters, so "motx" passes as "mot". The text in three must be
// lower case, because only ext is folded. The unsigned char cast keeps tolower defined for bytes
// above 127.
bool ExtensionIs(const std::string& ext, const char* three) {
    if (ext.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (std::tolower(static_cast<unsigned char>(ext[i])) != three[i]) return false;
    return true;
}

bool ExtensionIsAny(const std::string& ext, std::initializer_list<const char*> list) {
    for (const char* e : list)
        if (ExtensionIs(ext, e)) return true;
    return false;
}

void LowerInPlace(std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// A zero or negative setting falls back to the default, so the setting can change the limit but
// not switch it off.
uint64_t ArchiveMaxBytes() {
    long v = qvplatform::GetSettingInt("QVLNK_ARCHIVE_MAX_BYTES", 0);
    return v > 0 ? static_cast<uint64_t>(v) : TFirmwareFileList::kDefaultArchiveMaxBytes;
}

}  // namespace

TFirmwareFileList::~TFirmwareFileList() {
    Reset();
    // Nothing extracted outlives the list, even when the run forgot DeleteExtracted.
    if (!PrivateFolder.empty()) RemoveTree(PrivateFolder);
}

void TFirmwareFileList::Log(int32_t level, const char* fmt, ...) const {
    if (!pDebug || level > pDebug->GetLevel()) return;
    va_list ap;
    va_start(ap, fmt);
    pDebug->VPrint(level, fmt, ap);
    va_end(ap);
}

// Turns a failed allocation anywhere in loading or unpacking into a result code. Files inserted
// before the failure stay in the list.
int32_t TFirmwareFileList::AddFile(const std::string& name) {
    try {
        return AddName(name);
    } catch (const std::bad_alloc&) {
        Log(kLevelMain, "  Out of memory adding %s\n", name.c_str());
        return RC_APP_MEMORY;
    }
}

int32_t TFirmwareFileList::AddName(const std::string& name) {
    Path = name;
    Name = FileNamePart(name);
    Extension = FileExtensionPart(name);
    Log(kLevelSteps, "\n[Firmware File]\n");
    Log(kLevelSteps, "  Path              %s\n", Path.c_str());
    Log(kLevelSteps, "  Name              %s\n", Name.c_str());
    Log(kLevelSteps, "  Extension         %s\n", Extension.c_str());
    // A missing or very short extension is an error, while an unknown one of three or more
    // characters is passed over with success further down.
    if (Extension.size() < 3) return RC_FILE_OPEN;

    // NameList describes only the name being added; DeleteList keeps growing over the run, because
    // cleanup needs the members of every archive.
    NameList.clear();
    if (ExtensionIsAny(Extension, {"zip", "exe", "vfu"})) {
        if (!ExpandArchive(name)) return RC_FILE_OPEN;
    } else if (ExtensionIs(Extension, "qvf")) {
        return RC_FILE_OPEN;
    } else if (ExtensionIsAny(Extension, {"mox", "mot", "bak", "tlg", "qvm"})) {
        // A plain file is read from where it was named, so both fields are the same; only archive
        // members have a separate location.
        NameList.push_back({name, name});
    } else {
        return RC_UPDATE_OK;
    }

    for (const NAME_ENTRY& e : NameList) {
        auto f = std::make_unique<TFirmwareFile>(pDebug);
        int32_t rc = f->Load(e.Name, e.Location);
        if (rc != RC_UPDATE_OK) {
            // Only a mot or mox file that fails to load ends the call with its own code. Any other
            // entry that fails is skipped, so one unusable member does not stop the rest of an
            // archive.
            if (ExtensionIsAny(f->Extension, {"mox", "mot"})) return rc;
            continue;
        }
        if (!Insert(f)) return RC_FILE_OPEN;
    }
    return RC_UPDATE_OK;
}

bool TFirmwareFileList::ExpandArchive(const std::string& path) {
    Log(kLevelDump, "ZIP 1\n");
    if (PrivateFolder.empty() && !qvplatform::MakeTempFolder(kExtractPrefix, &PrivateFolder)) {
        PrivateFolder.clear();
        Log(kLevelMain, "  No private folder for the archive\n");
        return false;
    }
    Log(kLevelDump, "ZIP DLL 1\n");

    Log(kLevelDump, "ZIP DLL E %d\n", 0);
    TZipArchive zip;
    std::vector<ZIP_MEMBER> members;
    if (!zip.Open(path) || !zip.List(&members, kMaxArchiveMembers)) {
        Log(kLevelMain, "  Archive not readable: %s\n", path.c_str());
        Log(kLevelDump, "ZIP DLL 2\n");
        return false;
    }
    // The names are all checked before anything is written: one refused member rejects the whole
    // archive with nothing unpacked.
    for (const ZIP_MEMBER& m : members) {
        if (!TZipArchive::IsSafeMemberName(m.Name) || m.bLink) {
            Log(kLevelMain, "  Archive member refused: %s\n", m.Name.c_str());
            Log(kLevelDump, "ZIP DLL 2\n");
            return false;
        }
    }
    // Each archive gets its own numbered subfolder, "1", "2" and so on, so members with the same
    // name in two archives do not overwrite each other on disk.
    std::string folder = PrivateFolder + "/" + std::to_string(++nArchives);
    if (!qvplatform::MakeFolder(folder)) {
        Log(kLevelMain, "  No private folder for the archive\n");
        Log(kLevelDump, "ZIP DLL 2\n");
        return false;
    }
    // The entries are recorded before unpacking starts, so members already written when ExtractAll
    // fails half way are still known to DeleteExtracted.
    for (const ZIP_MEMBER& m : members) {
        NAME_ENTRY e{m.Name, folder + "/" + TZipArchive::LocalName(m.Name)};
        NameList.push_back(e);
        DeleteList.push_back(e);
    }
    Log(kLevelDump, "ZIP DLL 3\n");

    Log(kLevelDump, "ZIP DLL E %d\n", 1);
    uint64_t limit = ArchiveMaxBytes();
    // The limit is shared by the archives of the run: with 256 MiB allowed and 200 MiB used, this
    // archive may take 56 MiB. The comparison keeps the unsigned subtraction from wrapping when
    // the limit is already used up.
    uint64_t budget = limit > nExtractedBytes ? limit - nExtractedBytes : 0;
    std::string detail;
    TZipArchive::Result r = zip.ExtractAll(folder, budget, kMaxArchiveMembers, &detail);
    if (r != TZipArchive::Result::Ok) {
        const char* why = r == TZipArchive::Result::TooLarge      ? "expands beyond the size limit"
                          : r == TZipArchive::Result::UnsafeName  ? "unsafe member name"
                          : r == TZipArchive::Result::WriteFailed ? "member not written"
                                                                  : "damaged member";
        Log(kLevelMain, "  Archive not expanded (%s): %s\n", why, detail.c_str());
        Log(kLevelDump, "ZIP DLL 4\n");
        return false;
    }
    // Only a fully unpacked archive is charged to the budget, using the sizes from its member
    // list.
    for (const ZIP_MEMBER& m : members) nExtractedBytes += m.nSize;
    Log(kLevelDump, "ZIP DLL 5\n");

    Log(kLevelDump, "ZIP FileList %d \n", static_cast<int>(NameList.size()));
    for (size_t i = 0; i < NameList.size(); ++i) {
        Log(kLevelSteps, "  Zip[%d]            %s\n", static_cast<int>(i), NameList[i].Name.c_str());
        Log(kLevelDump, "  Zip[%d]       size %d\n", static_cast<int>(i), static_cast<int>(NameList[i].Name.size()));
    }
    return true;
}

// Keeps Files ordered as R, B, main M, other M, F, L, S. On success the list takes ownership and f
// is left null; on false, for a full list or a name already present, the caller still owns the
// file.
bool TFirmwareFileList::Insert(std::unique_ptr<TFirmwareFile>& f) {
    if (Files.size() >= kMaxFiles) return false;
    // Both names are lowered so that the duplicate test ignores case. The change is lasting: logs
    // and tables show the lower-case name afterwards.
    LowerInPlace(f->Name);
    for (auto& g : Files) {
        LowerInPlace(g->Name);
        if (g->Name == f->Name) return false;
    }
    const char t = f->FirmwareType;
    const bool main = t == 'M' && f->Info06Main == 1;
    // Whether a loaded file g belongs after the new one in writing order.
    auto later = [&](const TFirmwareFile& g) {
        const char k = g.FirmwareType;
        switch (t) {
            case 'R': return k == 'M' || k == 'B' || k == 'F' || k == 'L' || k == 'S';
            case 'B': return k == 'M' || k == 'F' || k == 'L' || k == 'S';
            case 'M':
                // A main file goes ahead of M files whose Info06Main is 0 but behind a main file
                // already listed. A non-main M file goes behind every M file.
                if (main) return (k == 'M' && g.Info06Main == 0) || k == 'F' || k == 'L' || k == 'S';
                return k == 'F' || k == 'L' || k == 'S';
            case 'F': return k == 'L' || k == 'S';
            case 'L': return k == 'S';
            default: return false;
        }
    };
    // The new file goes before the first one that must follow it, or at the end. Adding B to R, M,
    // F stops at M and gives R, B, M, F. Files of equal rank keep the order in which they were
    // added.
    size_t at = Files.size();
    for (size_t i = 0; i < Files.size(); ++i)
        if (later(*Files[i])) {
            at = i;
            break;
        }
    // The versions must be read before the move below empties f. If several boot or main files are
    // added, the last one sets the version.
    if (t == 'B') {
        BootVersionID = f->VersionID;
        BootVersion = f->VersionString;
    } else if (main) {
        MainVersionID = f->VersionID;
        MainVersion = f->VersionString;
    }
    Files.insert(Files.begin() + static_cast<std::ptrdiff_t>(at), std::move(f));
    return true;
}

// Logo and S files are not tied to a printer and are left out; a list holding nothing else passes.
bool TFirmwareFileList::CheckPrinterID(uint8_t id, uint32_t id36) const {
    for (const auto& f : Files) {
        if (f->FirmwareType == 'L' || f->FirmwareType == 'S') continue;
        if (f->PrinterID != id || f->PrinterID36 != id36) return false;
    }
    return true;
}

// Counts each kind and notes where it stands. M files that are not main, and unknown types, get no
// count of their own but still add to the total n.
bool TFirmwareFileList::CheckNoOperation() const {
    int r = 0, b = 0, m = 0, fonts = 0, logos = 0, baks = 0;
    int rAt = -1, bAt = -1, mAt = -1;
    for (size_t i = 0; i < Files.size(); ++i) {
        const TFirmwareFile& f = *Files[i];
        switch (f.FirmwareType) {
            case 'R': ++r, rAt = static_cast<int>(i); break;
            case 'B': ++b, bAt = static_cast<int>(i); break;
            case 'M':
                if (f.Info06Main == 1) ++m, mAt = static_cast<int>(i);
                break;
            case 'F': ++fonts; break;
            case 'L': ++logos; break;
            case 'S': ++baks; break;
            default: break;
        }
    }
    Log(kLevelSteps, "\n[No Operation File Check]\n");
    Log(kLevelSteps, "  Rewrite Count     %d\n", r);
    Log(kLevelSteps, "  Boot Count        %d\n", b);
    Log(kLevelSteps, "  Main Count        %d\n", m);
    Log(kLevelSteps, "  Font Count        %d\n", fonts);
    Log(kLevelSteps, "  Logo Count        %d\n", logos);
    Log(kLevelSteps, "  Bak  Count        %d\n", baks);
    Log(kLevelSteps, "  Rewrite No.       %d\n", rAt);
    Log(kLevelSteps, "  Boot No.          %d\n", bAt);
    Log(kLevelSteps, "  Main No.          %d\n", mAt);
    const int n = static_cast<int>(Files.size());
    // Accepted starts are R B M, B M, M alone and R M, each with further files allowed behind;
    // otherwise the list must be purely fonts, logos or S files. R, M, F passes through the fourth
    // case, while a boot file with only fonts fails because m is 0.
    bool ok = (r == 1 && rAt == 0 && b == 1 && bAt == 1 && m == 1 && mAt == 2 && n >= 3) ||
              (r == 0 && b == 1 && bAt == 0 && m == 1 && mAt == 1 && n >= 2) ||
              (r == 0 && b == 0 && m == 1 && mAt == 0 && n >= 1) ||
              (r == 1 && rAt == 0 && b == 0 && m == 1 && mAt == 1 && n >= 2) || fonts == n || logos == n ||
              baks == n;
    Log(kLevelSteps, ok ? "  No Operation      TRUE\n" : "  No Operation      FALSE\n");
    return ok;
}

void TFirmwareFileList::DeleteExtracted() {
    Log(kLevelSteps, "\n[Delete File and Remove Directory]\n");
    // Goes backwards because a folder listed ahead of its contents can only be removed once they
    // are gone.
    for (size_t i = DeleteList.size(); i-- > 0;) {
        const NAME_ENTRY& e = DeleteList[i];
        qvplatform::PathKind kind = qvplatform::GetPathKind(e.Location, false);
        if (kind == qvplatform::PathKind::Folder || kind == qvplatform::PathKind::Missing) {
            Log(kLevelSteps, "  Remove Directory  %s\n", e.Name.c_str());
            if (!qvplatform::RemoveFolder(e.Location))
                Log(kLevelSteps, "  Error Message     %s\n", qvplatform::LastPlatformError().text.c_str());
        } else {
            Log(kLevelSteps, "  Delete File       %s\n", e.Name.c_str());
            if (!qvplatform::RemoveFile(e.Location))
                Log(kLevelSteps, "  Message          %s\n", qvplatform::LastPlatformError().text.c_str());
        }
    }
    // Folders the archive implied without listing them, then the run's folder.
    if (!PrivateFolder.empty()) RemoveTree(PrivateFolder);
    // With the name cleared, the destructor has nothing left to remove, and a later archive would
    // get a new folder.
    PrivateFolder.clear();
}

// Empties the folder depth first, since a folder must be empty before it can be removed. Failures
// are ignored, so one stubborn entry does not stop the others from being deleted.
void TFirmwareFileList::RemoveTree(const std::string& folder) {
    std::vector<std::string> names;
    if (qvplatform::ListFolder(folder, &names)) {
        for (const std::string& n : names) {
            std::string p = folder + "/" + n;
            if (qvplatform::GetPathKind(p, false) == qvplatform::PathKind::Folder) RemoveTree(p);
            else qvplatform::RemoveFile(p);
        }
    }
    qvplatform::RemoveFolder(folder);
}

// A negative index becomes a huge unsigned value, which File answers with null, so it ends in the
// NULL line.
void TFirmwareFileList::DumpFile(int32_t i) const {
    if (const TFirmwareFile* f = File(static_cast<uint32_t>(i))) f->Dump(i);
    else Log(kLevelSteps, "  File[%d] NULL\n", static_cast<int>(i));
}

void TFirmwareFileList::DumpVersion() const {
    Log(kLevelMain, "\n[Firmware File Version]\n");
    if (MainVersion.empty()) Log(kLevelMain, "  MainVersion       -\n");
    else Log(kLevelMain, "  MainVersion       %s\n", MainVersion.c_str());
    if (MainVersionID == 0) Log(kLevelMain, "  MainVersionID     -\n");
    else Log(kLevelMain, "  MainVersionID     %d\n", MainVersionID);
    if (BootVersion.empty()) Log(kLevelMain, "  BootVersion       -\n");
    else Log(kLevelMain, "  BootVersion       %s\n", BootVersion.c_str());
    if (BootVersionID == 0) Log(kLevelMain, "  BootVersionID     -\n");
    else Log(kLevelMain, "  BootVersionID     %d\n", BootVersionID);
}

// Forgets the loaded files and versions only. The unpacked files, their folder and the bytes
// charged to the budget stay as they are.
void TFirmwareFileList::Reset() {
    Files.clear();
    MainVersionID = 0;
    BootVersionID = 0;
    MainVersion.clear();
    BootVersion.clear();
}
