/*
 * Stages an upload in a temporary folder and puts it at the asked path afterwards. Prepare comes
 * first and sets the paths, the writer then fills WriterPath, and Finish delivers the file. A
 * non-empty m_folder means the folder is still to be cleaned up, by Finish or else by the
 * destructor.
 */
#include "handle/upload_file.h"

#include "platform/file_access.h"
#include "platform/last_error.h"
#include "platform/update_file.h"

namespace {

constexpr const char* kFolderPrefix = "qvlnk-upload-";
// A name the writer takes: eight characters at most, then .mot.
constexpr const char* kWriterName = "upload.mot";
constexpr size_t kCopyChunk = 64 * 1024;

std::string LastReason() { return qvplatform::DescribePlatformError(qvplatform::LastPlatformError()); }

}  // namespace

TUploadFile::~TUploadFile() { Remove(); }

void TUploadFile::Remove() {
    if (m_folder.empty()) return;
    qvplatform::RemoveFile(m_writerPath);
    qvplatform::RemoveFolder(m_folder);
    // Emptying the name makes a second call do nothing, as when the destructor runs after Finish.
    m_folder.clear();
}

bool TUploadFile::Copy(const std::string& from, const std::string& to) {
    qvplatform::TReadFile in;
    qvplatform::TUpdateFile out;
    if (!in.Open(from) || !out.Create(to)) return false;
    std::string buf(kCopyChunk, '\0');
    for (;;) {
        // Negative is a read error and 0 the end of the file; only the n bytes read are written,
        // so a short last chunk is not padded.
        const int64_t n = in.Read(buf.data(), buf.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (!out.Write(buf.data(), static_cast<size_t>(n))) return false;
    }
    return out.Close();
}

bool TUploadFile::Prepare(const std::string& path, std::string* reason) {
    m_path = path;
    const qvplatform::PathKind kind = qvplatform::GetPathKind(path, false);
    if (kind == qvplatform::PathKind::Folder || kind == qvplatform::PathKind::Link ||
        kind == qvplatform::PathKind::Other) {
        // Indexed by the kind's numeric value, so the order must follow PathKind.
        static const char* const kWhat[] = {"", "", "is a folder", "is a symbolic link (not written through)",
                                           "is not a regular file"};
        *reason = path + " " + kWhat[static_cast<int>(kind)];
        return false;
    }
    if (kind == qvplatform::PathKind::File) {
        // Opened for reading and writing, as the writer opens an earlier upload.
        qvplatform::TUpdateFile f;
        if (!f.OpenExisting(path)) {
            *reason = LastReason();
            return false;
        }
        f.Close();
    } else {
        // A file may be made there: made, and removed again at once.
        qvplatform::TUpdateFile f;
        if (!f.Create(path)) {
            *reason = LastReason();
            return false;
        }
        f.Close();
        // Leaves no empty file behind if the upload fails later.
        qvplatform::RemoveFile(path);
    }
    if (!qvplatform::MakeTempFolder(kFolderPrefix, &m_folder)) {
        // Keeps the destructor from removing a folder that was not made.
        m_folder.clear();
        *reason = LastReason();
        return false;
    }
    m_writerPath = m_folder + "/" + kWriterName;
    if (kind == qvplatform::PathKind::File && !Copy(path, m_writerPath)) {
        *reason = LastReason();
        // Called after the reason is taken, since its own file calls could replace the last error.
        Remove();
        return false;
    }
    return true;
}

bool TUploadFile::Finish(std::string* reason) {
    // In one step where the system can; across file systems by a copy.
    if (!qvplatform::MoveFileReplacing(m_writerPath, m_path) && !Copy(m_writerPath, m_path)) {
        *reason = LastReason();
        // The folder stays, so the upload is kept until this object is destroyed.
        return false;
    }
    Remove();
    return true;
}
