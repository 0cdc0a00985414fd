/* Declarations the export check must and must not pick up.
 * QVLNK_EXPORT int32_t InAComment(void); is not a declaration. */
#ifndef PARSE_FIXTURE_H
#define PARSE_FIXTURE_H
#  define QVLNK_EXPORT __attribute__((visibility("default")))
// QVLNK_EXPORT int32_t InALineComment(void);
QVLNK_EXPORT const char *
    QVLNK_CDECL QVLNK_Name(void);
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_NotThere(const void *pData, int32_t nLen);
#endif
