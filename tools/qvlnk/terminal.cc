/*
 * Answers questions about the console behind a stdio stream by asking the system: the C runtime
 * and console calls on Windows, isatty and ioctl elsewhere. Both size functions go through SizeOf,
 * which asks afresh on each call, so a resized window is noticed. IsTerminal does more than ask on
 * Windows: it also changes the console's output mode.
 */
#include "terminal.h"

#include <cstdlib>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace qvcli {

namespace {

struct Size {
    int columns = 80;
    int rows = 24;
};

// Starts from 80 x 24 and replaces it when the system gives a size, so a pipe or file gets the
// defaults.
Size SizeOf(std::FILE* stream) {
    Size s;
#if defined(_WIN32)
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
        // The visible window is measured, not the scroll-back buffer. Its edges are inclusive,
        // hence the 1: columns 0 to 119 make 120.
        s.columns = info.srWindow.Right - info.srWindow.Left + 1;
        s.rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    }
#else
    struct winsize ws {};
    // A terminal may answer with zero for a size it does not know, which must not replace the
    // defaults.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        s.columns = ws.ws_col;
        s.rows = ws.ws_row;
    }
#endif
    // The lower limits keep callers that subtract from the width or height from working with tiny
    // numbers.
    if (s.columns < 20) s.columns = 20;
    if (s.rows < 4) s.rows = 4;
    return s;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    if (!_isatty(_fileno(stream))) return false;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
    // A console that refuses the mode would print escape sequences as text, so it is reported as
    // no terminal.
    return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#else
    return ::isatty(::fileno(stream)) == 1;
#endif
}

int TerminalColumns(std::FILE* stream) { return SizeOf(stream).columns; }

int TerminalRows(std::FILE* stream) { return SizeOf(stream).rows; }

void SetBinary(std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

}  // namespace qvcli
