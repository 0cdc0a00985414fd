// TThreadError: the reason of the calling thread's last failed call that
// had no handle (qvlnk_open, qvlnk_discover, ...), and the thread's copy of
// the text qvlnk_last_error last handed out, so that the pointer stays
// valid while other threads fail on the same handle.
#pragma once
#include <string>

class TThreadError {
public:
    static void Set(const std::string& text);
    static void Clear();
    static const std::string& Get();
    // Keeps text as this thread's returned copy; the pointer lives until
    // this thread's next Hand.
    static const char* Hand(const std::string& text);
};
