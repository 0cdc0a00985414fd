/* The declarations matching pe_fixture.c. */
#define QVLNK_EXPORT
QVLNK_EXPORT int QVLNK_Name(void);
QVLNK_EXPORT int QVLNK_Callback(int x);
