// TFirmwareFileList: the ordered set of files of one firmware-writer run.
// Archives (zip, and self-extracting exe/vfu) are expanded into a fresh
// private temporary folder made for the run, never into the current folder;
// DeleteExtracted empties and removes it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flashwriter/files/firmware_file.h"
#include "support/printf_format.h"

class TDebug;

class TFirmwareFileList {
public:
    static constexpr uint32_t kMaxFiles = 32;
    // Bound on the members of one archive.
    static constexpr size_t kMaxArchiveMembers = 4096;
    // Default bound on the bytes extracted from one archive
    // (setting QVLNK_ARCHIVE_MAX_BYTES).
    static constexpr uint64_t kDefaultArchiveMaxBytes = 256ull * 1024 * 1024;

    // A name to load or delete: as listed (logged, compared) and where it is on disk.
    struct NAME_ENTRY {
        std::string Name;
        std::string Location;
    };

    explicit TFirmwareFileList(TDebug* debug) : pDebug(debug) {}
    ~TFirmwareFileList();
    TFirmwareFileList(const TFirmwareFileList&) = delete;
    TFirmwareFileList& operator=(const TFirmwareFileList&) = delete;

    // 0 when the name was handled (an unknown extension included), 200 when
    // it cannot be opened, expanded or accepted, or the result of loading a
    // mot/mox file (201, 202, 203, 1002; 1002 also when memory runs out).
    int32_t AddFile(const std::string& name);
    // True when every file other than logos and memory/backup files is for this printer.
    bool CheckPrinterID(uint8_t id, uint32_t id36) const;
    // True when the files form a complete operation.
    bool CheckNoOperation() const;
    // Deletes everything extracted during the run, files before their folders,
    // then the run's private folder.
    void DeleteExtracted();
    void DumpFile(int32_t i) const;
    void DumpVersion() const;
    void Reset();

    uint32_t Count() const { return static_cast<uint32_t>(Files.size()); }
    TFirmwareFile* File(uint32_t i) const { return i < Files.size() ? Files[i].get() : nullptr; }
    // The run's private extraction folder (empty until an archive is expanded).
    const std::string& ExtractFolder() const { return PrivateFolder; }

    std::vector<NAME_ENTRY> NameList;
    std::vector<NAME_ENTRY> DeleteList;
    std::string Name;
    std::string Path;
    std::string Extension;
    uint8_t MainVersionID = 0;
    std::string MainVersion;
    uint8_t BootVersionID = 0;
    std::string BootVersion;
    TDebug* pDebug = nullptr;

private:
    int32_t AddName(const std::string& name);
    bool ExpandArchive(const std::string& path);
    bool Insert(std::unique_ptr<TFirmwareFile>& f);
    void RemoveTree(const std::string& folder);
    void Log(int32_t level, const char* fmt, ...) const QV_PRINTF_FORMAT(3, 4);

    std::vector<std::unique_ptr<TFirmwareFile>> Files;
    std::string PrivateFolder;
    uint32_t nArchives = 0;
    uint64_t nExtractedBytes = 0;   // bytes extracted so far in this run
};
