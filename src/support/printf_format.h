// Format checking for the printf-like logging functions. MinGW's GCC takes
// "printf" to mean the Microsoft runtime's dialect (no %zu); the library is
// built with MinGW's C99 printf, which "gnu_printf" describes.
#pragma once

#if defined(__MINGW32__) && !defined(__clang__)
#define QV_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define QV_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#endif
