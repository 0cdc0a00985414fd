// AtomicFile: a file replaced as a whole: the text goes to a temporary file
// beside it, is flushed to the disk, and is renamed over the old one, so a
// reader (or a run killed half way) only ever finds the old or the new
// text, never a part.
#pragma once
#include <string>

namespace qvcli {

class AtomicFile {
public:
    // Replaces `path` with `text`. False with *error naming the file and the
    // system's reason; the old file is then left as it was.
    static bool Replace(const std::string& path, const std::string& text, std::string* error);
    // Whether `path` can be replaced: its folder exists and takes a new file
    // (checked before a run starts, by making and removing the temporary).
    static bool CanReplace(const std::string& path, std::string* error);
};

}  // namespace qvcli
