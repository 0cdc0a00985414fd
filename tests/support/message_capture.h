// Captures what reaches the message callback while in scope.
#pragma once
#include <string>
#include <vector>

#include "qvlnkapi.h"
#include "support/callback_registry.h"

// The texts live in static storage because the callback receives only the string, with no object
// to store into. Use one capture at a time: a second empties the first's list, and whichever ends
// first unregisters the callback for both.
struct MessageCapture {
    MessageCapture() {
        Calls().clear();
        SetMessageCallback(&Sink);
    }
    ~MessageCapture() { SetMessageCallback(nullptr); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    static std::vector<std::string>& Calls() {
        static std::vector<std::string> calls;
        return calls;
    }
    // Everything received, joined.
    static std::string Text() {
        std::string all;
        for (const std::string& s : Calls()) all += s;
        return all;
    }
    static void Clear() { Calls().clear(); }
    static void QVLNK_CALLBACK Sink(const char* sz) { Calls().push_back(sz); }
};
