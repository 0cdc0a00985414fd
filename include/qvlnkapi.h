/*
 * qvlnkapi.h - the public C interface of libqvlnkapi.
 *
 * One connection to one receipt printer at a time, plus the firmware writer
 * and the printer-memory readers.
 *
 * Threading: call every export from one thread, the thread that made the
 * first connection; the library's own worker threads never call back into
 * the caller except through the registered callbacks, which run on the
 * caller's thread. Misuse is slow, not harmful: the exports (all but the
 * callback registrations and GetBurnixWriterVersion) run one at a time in
 * the process, so a call from another thread waits for the running one to
 * end. Two exports answer at once instead, as a busy reader or writer
 * does: QVLNK_Read while another read runs (0, length 0), and the firmware
 * exports while another firmware export runs (1000). An export called from
 * a callback of a running export does nothing and returns its busy result:
 * 1000 for the firmware exports, the failure value (0) for the others.
 *
 * Results are 32-bit signed integers: 1 success or true, 0 failure or false,
 * -1 for a missing transport or an unusable port designation; the firmware
 * exports return the firmware writer's result codes. No export throws.
 * A null pointer where an export needs one gives that export's failure
 * result and writes nothing.
 */
#ifndef QVLNKAPI_H
#define QVLNKAPI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define QVLNK_EXPORT __declspec(dllexport)
#  if defined(_M_IX86) || defined(__i386__)
#    define QVLNK_CALLBACK __stdcall
#  else
#    define QVLNK_CALLBACK
#  endif
#  define QVLNK_CDECL __cdecl
#else
#  define QVLNK_EXPORT __attribute__((visibility("default")))
#  define QVLNK_CALLBACK
#  define QVLNK_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface kinds; the kind is also the port-table index of its transport. */
#define IF_COM     0  /* serial port */
#define IF_LPT     1  /* parallel port */
#define IF_USB     2  /* USB through the maker's driver */
#define IF_NET     3  /* Ethernet: TCP 9100 + UDP 3289 */
#define IF_USBPRN  4  /* USB through the printer class */
#define IF_PH      5  /* port-handler middleware */
#define IF_LRS     6  /* relay-service middleware */
#define IF_PH2     7  /* port-handler middleware, second generation */
#define IF_LRS2    8  /* relay-service middleware, second generation */

/* Response kinds of QVLNK_Read. */
#define RESPONSE_NONE             0
#define RESPONSE_REALTIME_STATUS  1
#define RESPONSE_AUTO_STATUS      2
#define RESPONSE_BLOCK            3
#define RESPONSE_BYTE             4

/*
 * The 64-byte connection settings record, little-endian, no padding.
 * BaudRate is an index: 0 = 1200, 1 = 2400, 2 = 4800, 3 = 9600, 4 = 19200,
 * 5 = 38400, 6 = 57600, 7 = 115200. Parity: 0 none, 1 odd, 2 even, 3 mark,
 * 4 space. StopBit: 0 one, 1 one and a half, 2 two. The four time-out words
 * are replaced by per-kind defaults before a port opens.
 */
typedef struct COMM_SETTING {
    int32_t  IF;            /* interface kind, IF_*; -1 = none */
    int32_t  Synchro;       /* 0 asynchronous (queues + threads), else synchronous */
    int32_t  ComPort;       /* 0-based: 0 = "COM1" */
    int32_t  BaudRate;      /* index, above */
    int32_t  ByteSize;      /* data bits */
    int32_t  Parity;
    int32_t  StopBit;
    int32_t  FlowControl;   /* scheme 0..6 */
    int32_t  LptPort;       /* 0-based */
    int32_t  UsbPort;       /* 0-based */
    int32_t  UsbDevice;     /* kind of USB device addressed */
    uint8_t  IP[4];         /* IP[0] is the first number of the dotted form */
    uint32_t ReadTimeoutMultiplier;
    uint32_t ReadTimeoutConstant;
    uint32_t WriteTimeoutMultiplier;
    uint32_t WriteTimeoutConstant;
} COMM_SETTING;

/* Compile-time layout checks that work in C99, C11 and C++. */
#if defined(__cplusplus)
#  define QVLNK_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define QVLNK_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#  define QVLNK_STATIC_ASSERT(cond, name) typedef char qvlnk_check_##name[(cond) ? 1 : -1]
#endif

QVLNK_STATIC_ASSERT(sizeof(COMM_SETTING) == 64, comm_setting_size);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, IF) == 0, comm_setting_IF);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, Synchro) == 4, comm_setting_Synchro);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, ComPort) == 8, comm_setting_ComPort);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, BaudRate) == 12, comm_setting_BaudRate);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, ByteSize) == 16, comm_setting_ByteSize);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, Parity) == 20, comm_setting_Parity);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, StopBit) == 24, comm_setting_StopBit);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, FlowControl) == 28, comm_setting_FlowControl);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, LptPort) == 32, comm_setting_LptPort);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, UsbPort) == 36, comm_setting_UsbPort);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, UsbDevice) == 40, comm_setting_UsbDevice);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, IP) == 44, comm_setting_IP);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, ReadTimeoutMultiplier) == 48, comm_setting_ReadTimeoutMultiplier);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, ReadTimeoutConstant) == 52, comm_setting_ReadTimeoutConstant);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, WriteTimeoutMultiplier) == 56, comm_setting_WriteTimeoutMultiplier);
QVLNK_STATIC_ASSERT(offsetof(COMM_SETTING, WriteTimeoutConstant) == 60, comm_setting_WriteTimeoutConstant);

/*
 * A port as the firmware, printer-information and memory-reader exports take
 * it. nPortType is a designation kind, not an IF_* kind:
 *   0 serial      szPortName contains "com" and the port number ("COM3")
 *   1 parallel    contains "lpt" and the port number
 *   2 USB         contains the device interface path of the printer
 *   3 Ethernet    the printer's IPv4 address, dotted ("127.40.0.1")
 *   4 port-handler middleware, 5 relay-service middleware: contains "rdxprt"
 *                 and the port number ("RDXPRT001"), for a network port also
 *                 "tcp://" and the host
 * Names are matched without regard to case; at most 263 characters are
 * used. The serial fields are indexes as in COMM_SETTING: nBaudRate 0..7,
 * nParity 0 none, 1 odd, 2 even, nByteSize data bits, nStopBits 0 one,
 * 1 one and a half, 2 two.
 */
typedef struct PORT_DESIGNATION {
    int32_t     nPortType;
    const char *szPortName;
    int32_t     nBaudRate;
    int32_t     nParity;
    int32_t     nByteSize;
    int32_t     nStopBits;
} PORT_DESIGNATION;

/*
 * The printer's logo, extension, watermark and customize settings as
 * QVLNK_GetCustomizeValue reads them. A field is written only when the
 * printer gave a usable answer for it; the others keep what the caller put
 * there. nValue holds the values of the codes 03, 05, 06, 07, 08, 09, 61,
 * 62, 65, 66, 67, 68, 69, 6F, 70, 75, 0B (hex) in this order, -1 where the
 * printer gave no value.
 */
typedef struct CUSTOMIZE_VALUE {
    int32_t nTopLogo;       /* 1 a top logo is set, 0 none */
    int32_t nBottomLogo;    /* 1 a bottom logo is set, 0 none */
    int32_t nWatermark;     /* 1 a watermark is set, 0 none (first variant only) */
    int32_t nExtension[5];  /* the five extension setting bytes */
    int32_t nValue[17];
} CUSTOMIZE_VALUE;

QVLNK_STATIC_ASSERT(sizeof(CUSTOMIZE_VALUE) == 100, customize_value_size);
QVLNK_STATIC_ASSERT(offsetof(CUSTOMIZE_VALUE, nExtension) == 12, customize_value_nExtension);
QVLNK_STATIC_ASSERT(offsetof(CUSTOMIZE_VALUE, nValue) == 32, customize_value_nValue);

/*
 * The printer's identity as GetPrinterInfo reads it in normal mode. Texts are
 * zero-terminated and cut to 79 characters; a text the printer did not give
 * is empty. nPrinterID36 is 0 unless nPrinterID is 1 and the printer gave an
 * extended ID.
 */
typedef struct PRINTER_INFO {
    char    szPrinterName[80];
    char    szMainVersion[80];
    char    szSerialNumber[80];
    char    szLanguage[80];
    int32_t nPrinterID;      /* 0..255 */
    int32_t nPrinterID36;
} PRINTER_INFO;

QVLNK_STATIC_ASSERT(sizeof(PRINTER_INFO) == 328, printer_info_size);
QVLNK_STATIC_ASSERT(offsetof(PRINTER_INFO, nPrinterID) == 320, printer_info_nPrinterID);

/* The capacity GetFirmware's title buffer must have (a title comes from one
 * S-record and is never longer). */
#define QVLNK_FIRMWARE_TITLE_MAX 256

/* The capacity of the key-code buffer QVLNK_GetKeycode fills: callers must
 * provide at least this many bytes. A longer list is refused. */
#define QVLNK_KEYCODE_MAX 65536

/* Callbacks. The message text is valid only during the call. Progress from
 * the firmware writer is in tenths of a percent, 0..1000. */
typedef void (QVLNK_CALLBACK *QVLNK_MESSAGE_CALLBACK)(const char *szMessage);
typedef void (QVLNK_CALLBACK *QVLNK_PROGRESS_CALLBACK)(int32_t nProgress);

/* ---- Connection exports ------------------------------------------------ */

/* Opens the transport of pSetting->IF (in; must not be null).
 * Returns 1 open, 0 failed (also IF = -1, which opens nothing, and a null
 * pSetting), -1 when no transport exists for the kind, 0x80000000 when the
 * connection objects cannot be created. A failed open still leaves the
 * connection in place: QVLNK_Close releases it. An open while a connection
 * is open closes that connection's port first, so the connection is always
 * to the printer last asked for. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Open(const COMM_SETTING *pSetting);

/* Closes and releases the connection. 0 when none exists, else 1. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Close(void);

/* Writes nLen bytes of pData (in). *pWritten (out; must not be null)
 * receives the count accepted. 1 when all were accepted, 0 otherwise or
 * when no connection exists (then *pWritten is untouched), -1 when the
 * kind has no transport. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Write(const void *pData, int32_t nLen, int32_t *pWritten);

/* Reads one classified response: its bytes go to pBuf (out, nSize bytes,
 * never more), its length to *pRead (out). Returns the RESPONSE_* kind:
 * RESPONSE_NONE on time-out, when another read is running, when the
 * response does not fit nSize, or when no connection exists (then the
 * outputs are untouched). */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Read(void *pBuf, int32_t nSize, int32_t *pRead);

/* 1 while the port is open, 0 not open or no connection, -1 no transport. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetIsOpen(void);

/* 1 on line, 0 off line or no connection, -1 unknown or no transport. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetIsOnLine(void);

/* bNoFlow 1: ignore flow control; 0: obey it again. 0 for any other value
 * or without a connection; else the transport's result. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_SetNoFlow(int32_t bNoFlow);

/* Ends the middleware sessions of the relay-service kinds. 0 without a
 * connection, else 1. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_Terminate(void);

/* ---- Memory-reader exports ----------------------------------------------- */
/*
 * Each call is self-contained: it builds the connection from pPort (in;
 * must not be null), opens the port, reads, and releases the connection
 * again. A connection made with QVLNK_Open does not survive the call.
 * Every reply has a deadline (QVLNK_RESPONSE_MIN_RATE, README), so no call
 * runs on without end, whatever the printer sends. Progress (0, then the reader's
 * values, then 1000) goes to the progress callback; failures are also told
 * on the console (stdout).
 */

/* Saves the NV graphic with the key code kc1 kc2 (each 0x20..0x7E) as a
 * 24-bit BMP at pszFileName (in; must not be null). cMode '0' (0x30) framed
 * binary transfer, '1' (0x31) hexadecimal text transfer; the value 0 reads
 * nothing and returns 0. Returns 1 (monochrome image
 * written), 0x160000 (multi-tone image written), 0 failure (the file is then
 * removed), -1 unusable designation or the file cannot be created. Images
 * larger than QVLNK_NV_IMAGE_LIMIT bytes (a setting, 64 MiB) are refused. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_NVGraphicsToBMP(const PORT_DESIGNATION *pPort, char kc1, char kc2,
                                                      const char *pszFileName, char cMode);

/* Reads the customize settings into *pValue (out; must not be null) and
 * writes pszFileName (in; must not be null), a file of printer commands that
 * restores them. 1 read (single settings may still have failed: their
 * fields are left alone), 0 failure (also when the printer answered none of
 * the requests), -1 unusable designation. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetCustomizeValue(const PORT_DESIGNATION *pPort, CUSTOMIZE_VALUE *pValue,
                                                        const char *pszFileName);

/* As QVLNK_GetCustomizeValue without the watermark (nWatermark is left
 * alone and the file holds no watermark part). nFlags is reserved. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetCustomizeValueII(const PORT_DESIGNATION *pPort, CUSTOMIZE_VALUE *pValue,
                                                          const char *pszFileName, int32_t nFlags);

/* Reads the printer's key-code list into pBuffer (out; must not be null and
 * hold QVLNK_KEYCODE_MAX bytes; no terminating zero is added) and its length
 * into *pLength (out; must not be null). 1 read, 0 failure (also for a list
 * longer than QVLNK_KEYCODE_MAX: nothing is written past it and *pLength is
 * left alone), -1 unusable designation. */
QVLNK_EXPORT int32_t QVLNK_CDECL QVLNK_GetKeycode(const PORT_DESIGNATION *pPort, char *pBuffer, int32_t *pLength);

/* ---- Firmware and query exports ----------------------------------------- */

/* The firmware writer on a port designation. szFile (in; the firmware file
 * or package, must not be null); pPort (in; may be null: the writer's
 * default port, COM1 at 19200 bps). The run blocks the calling thread; its
 * messages and progress go to the registered callbacks. Result: the
 * writer's exit code (0 updated, 1..5 version outcomes, 100.. errors; 1000
 * while another run is in progress), -1 for an unusable designation (nothing
 * runs). */
QVLNK_EXPORT int32_t QVLNK_CDECL FirmwareUpdate(const char *szFile, const PORT_DESIGNATION *pPort);
/* Compares the printer's main version with the file's without writing:
 * 500 file older, 501 newer, 502 same, 503 not comparable; other codes and
 * -1 as for FirmwareUpdate. */
QVLNK_EXPORT int32_t QVLNK_CDECL FirmwareCompare(const char *szFile, const PORT_DESIGNATION *pPort);
/* Reads ulLength bytes of the printer's flash from ulAddress into the
 * S-record file szFile (in; a path with a folder part and a name of at most
 * 12 characters ending in .mot or .mox). 0 on success, else the writer's
 * code, -1 for an unusable designation. */
QVLNK_EXPORT int32_t QVLNK_CDECL FirmwareUpload(uint32_t ulAddress, uint32_t ulLength, const char *szFile,
                                                const PORT_DESIGNATION *pPort);
/* Reads the printer's identity through the library's global connection
 * (do not use it while a QVLNK_Open connection is in use). pPort (in; must
 * not be null), pInfo (out; must not be null). 1 read, 0 failure (a null
 * pPort or pInfo, port not opened, no answer; pInfo, when given, left
 * cleared), -1 unusable designation (pInfo left cleared). */
QVLNK_EXPORT int32_t QVLNK_CDECL GetPrinterInfo(const PORT_DESIGNATION *pPort, PRINTER_INFO *pInfo);
/* Copies the title of the firmware file szFile (in) into szTitle (out; at
 * least QVLNK_FIRMWARE_TITLE_MAX bytes, may be null). 1 copied, 0 otherwise
 * (also for a null szTitle; an empty text is written whenever szTitle is not
 * null and nothing was copied). */
QVLNK_EXPORT int32_t QVLNK_CDECL GetFirmware(const char *szFile, char *szTitle);
/* The firmware writer's version: 0x02000800. */
QVLNK_EXPORT int32_t QVLNK_CDECL GetBurnixWriterVersion(void);

/* ---- Callbacks ----------------------------------------------------------- */

/* Registers the message callback (null clears it). 1 for a non-null
 * pointer, -1 for null. */
QVLNK_EXPORT int32_t QVLNK_CDECL RegisteredCallbackMessage(QVLNK_MESSAGE_CALLBACK pfn);
/* Registers the progress callback (null clears it). 1 / -1 as above. */
QVLNK_EXPORT int32_t QVLNK_CDECL RegisteredCallbackProgress(QVLNK_PROGRESS_CALLBACK pfn);
QVLNK_EXPORT void QVLNK_CDECL CancelledCallbackMessage(void);
QVLNK_EXPORT void QVLNK_CDECL CancelledCallbackProgress(void);

#ifdef __cplusplus
}
#endif

#endif /* QVLNKAPI_H */
