// TUploadFile: where a handle's flash upload is written. The firmware
// writer takes an upload file only under a short name with a separator
// before it (an 8.3 name ending in .mot or .mox), so it writes into a
// private folder of its own under such a name, and the finished file is
// moved to the path the caller asked for. The asked path is checked before
// the printer is touched; it is replaced only by a complete upload.
#pragma once
#include <string>

class TUploadFile {
public:
    TUploadFile() = default;
    ~TUploadFile();
    TUploadFile(const TUploadFile&) = delete;
    TUploadFile& operator=(const TUploadFile&) = delete;

    // Checks that path can be written (a folder, a link or a file that
    // cannot be opened for writing is refused), makes the private folder
    // and, when path is a file already, copies it there so that the writer
    // continues an earlier S2 upload as it would in place. False with
    // *reason ("upload.mot: ...: Permission denied") on failure.
    bool Prepare(const std::string& path, std::string* reason);
    // The name the writer is given.
    const std::string& WriterPath() const { return m_writerPath; }
    // Moves the writer's file to the asked path. False with *reason.
    bool Finish(std::string* reason);

private:
    // Copies the file at from to to (created anew, a link there refused).
    static bool Copy(const std::string& from, const std::string& to);
    void Remove();

    std::string m_path;
    std::string m_folder;
    std::string m_writerPath;
};
