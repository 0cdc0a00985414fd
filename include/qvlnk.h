/*
 * qvlnk.h - the handle interface of libqvlnkapi: one handle per printer,
 * any number of printers in one process, a reason for every failure.
 *
 * C99 and C++. Exported from the same library (libqvlnkapi.so,
 * qvlnkapi.dll) as the classic exports of qvlnkapi.h, which keep working
 * unchanged beside it; the two interfaces share nothing at run time (a
 * handle never touches the classic connection, and the classic exports
 * never see a handle).
 *
 * ---------------------------------------------------------------------------
 * Rules that hold for every function below
 * ---------------------------------------------------------------------------
 *
 * Results. Every function that can fail returns a qvlnk_result: QVLNK_OK (0)
 * or one of the negative QVLNK_ERR_* codes. After a failure,
 * qvlnk_last_error() gives a one-line text with the reason, including the
 * operating system's, e.g.
 *   "open /dev/ttyUSB0: Permission denied (add the user to group dialout,
 *    or install the udev rules)".
 * qvlnk_strerror() gives the fixed text of a code. No function throws, no
 * function calls exit or abort, and nothing is printed on standard output
 * or standard error: the library's log lines go only to the log callback of
 * qvlnk_options, when one is set.
 *
 * Pointers. "in" parameters are read only during the call; "out"
 * parameters are written only on success unless a function says otherwise.
 * A null pointer where one is required gives QVLNK_ERR_INVALID_ARGUMENT and
 * changes nothing. Texts are zero-terminated 8-bit strings; paths are
 * passed to the operating system unchanged.
 *
 * Growing records. Every record passed by pointer begins with a
 * `uint32_t size` holding sizeof the record as the caller knows it. The
 * caller sets it (the *_init functions do) on records it hands in; the
 * library reads and writes only the members that fit in `size`, so a
 * program built against an older header keeps working with a newer
 * library. A size smaller than the first version of the record is
 * QVLNK_ERR_INVALID_ARGUMENT. Records the library hands to a callback carry
 * the library's size: read a member only when `size` covers it.
 *
 * Threads. Every handle may be used from any thread, and different handles
 * from different threads at the same time: nothing of one handle (queues,
 * reply mailboxes, events, busy flags, time-outs, callbacks) reaches
 * another. Calls on one handle are serialised by the library: a second
 * thread calling into a busy handle waits until the first call returns
 * (qvlnk_cancel, qvlnk_last_error and qvlnk_kind never wait). Functions
 * without a handle (qvlnk_discover, qvlnk_list_ports, qvlnk_check_target,
 * qvlnk_strerror, qvlnk_version) may run on any thread at any time.
 * Callbacks run on the thread that made the call that reports through them,
 * before that call returns; a callback must not call into the same handle
 * (it would wait for itself; it gets QVLNK_ERR_BUSY instead), but may call
 * qvlnk_cancel on it.
 *
 * Lifetime. qvlnk_open creates a handle; qvlnk_close ends it: it cancels a
 * call in progress on the handle, waits for it to return, closes the port
 * and frees the handle. No thread may start a call on a handle once
 * qvlnk_close on it has begun. Handles stay valid across printer restarts
 * and cable pulls: a failing call reports QVLNK_ERR_DISCONNECTED and the
 * next call tries to open the port again (unless qvlnk_options.reconnect
 * is 0; see Reconnecting at qvlnk_options_init).
 *
 * Time-outs. Every wait is bounded. Functions that take `timeout_ms` treat
 * a negative value as "the handle's default" (qvlnk_options), 0 as "only
 * what is there already, no waiting", and a positive value as the longest
 * time the call may wait for the printer, in milliseconds, for the whole
 * call (not per byte). Values above QVLNK_TIMEOUT_MAX are cut to it.
 * Waiting wakes when bytes land; nothing sleeps between looks.
 *
 * Targets. A printer is named by a target text, parsed strictly before
 * anything is opened (any fault: QVLNK_ERR_INVALID_ARGUMENT, naming the bad
 * word, and nothing is sent):
 *   tcp://127.0.0.2          network printer, TCP port 9100
 *   tcp://127.0.0.2:9101     ... on another port
 *   serial:/dev/ttyUSB0?baud=115200&parity=none&flow=dtr
 *                            serial port by path; options: baud (1200,
 *                            2400, 4800, 9600, 19200, 38400, 57600,
 *                            115200; default 19200), parity (none, odd,
 *                            even; default none), flow (dtr, none, rts,
 *                            xon; default dtr)
 *   com3                     the classic serial name, through the device
 *                            map; takes the same options as serial:
 *   usb:QVUSB000, usb:0      USB through the maker's driver
 *   usbprn:0, usbprn:1-4     USB printer class: by index, or by bus
 *                            number and device address (as lsusb shows
 *                            them), looked up at each open: a device
 *                            plugged in again gets a new address, and the
 *                            old one is then QVLNK_ERR_NOT_FOUND, naming
 *                            the bus-addresses present. Windows' class
 *                            driver gives no bus-address: use usbprn:N.
 *   lpt:/dev/lp0, lpt1       parallel port by path, or by classic name
 *   ph:RDXPRT000, ph:NAME    port-handler middleware port, by its classic
 *                            numbered name or by the name the middleware
 *                            lists (letters, digits, '-', '_', '.'; at
 *                            most 31; matched as written)
 *   lrs:RDXPRT000, lrs:NAME  relay-service middleware port, likewise
 *   ph2:NAME, lrs2:NAME      the same through the middleware's second
 *                            generation (its other install folder)
 * Scheme names and classic names are matched without regard to case.
 *
 * Middleware ports. A ph:/lrs: handle talks to the printer through the
 * maker's middleware library, loaded when the handle opens (Windows: where
 * the classic exports find it; elsewhere: the port handler by the name in
 * QVLNK_PH_LIBRARY, default libVantoPH.so, then
 * $QVLNK_PROGRAM_FILES_DIR/VANTO/Orvel/libOrvel.so; the relay service's
 * libLRSIF.so and libPortConfig.so under
 * $QVLNK_PROGRAM_FILES_DIR/VANTO/LineRelayService; ph2/lrs2 under
 * $QVLNK_ORVEL_INSTALL_LOCATION/Orvel). Each handle has its own middleware
 * port, receive queue and receive callback; up to 32 middleware handles of
 * each of the two middlewares may be open at once (one more:
 * QVLNK_ERR_NO_MEMORY). qvlnk_open gives QVLNK_ERR_NOT_FOUND when the
 * middleware is not installed (naming each library tried, with the
 * loader's text) or does not list the port (naming the ports it does
 * list), QVLNK_ERR_BUSY when another program or handle holds the port,
 * QVLNK_ERR_IO when the middleware lists the port but will not open it.
 * qvlnk_write, qvlnk_read, qvlnk_read_response, qvlnk_status and qvlnk_info
 * work as on the other kinds (a write is handed to the middleware whole and
 * waits until it reports it sent; received bytes arrive on the
 * middleware's thread and wake a waiting read). qvlnk_info fills
 * interface_name (the physical port's type: "COM", "LPT", "USB", "NET")
 * and interface_product (the model the middleware names) for the port
 * handler; the relay service tells neither. qvlnk_set_no_flow works on the
 * relay service and is QVLNK_ERR_UNSUPPORTED on the port handler. The
 * firmware writer and the memory readers run on the handle's own port
 * (a port-handler handle stays on the port handler even where the relay
 * service runs, which the classic exports would switch to).
 */
#ifndef QVLNK_H
#define QVLNK_H

#include <stddef.h>
#include <stdint.h>

#ifndef QVLNK_EXPORT
#  if defined(_WIN32)
#    define QVLNK_EXPORT __declspec(dllexport)
#  else
#    define QVLNK_EXPORT __attribute__((visibility("default")))
#  endif
#endif
#ifndef QVLNK_CDECL
#  if defined(_WIN32)
#    define QVLNK_CDECL __cdecl
#  else
#    define QVLNK_CDECL
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results -------------------------------------------------------------- */

typedef enum qvlnk_result {
    QVLNK_OK                   = 0,
    QVLNK_ERR_INVALID_ARGUMENT = -1,  /* a bad argument or target text; nothing was done */
    QVLNK_ERR_NOT_FOUND        = -2,  /* no such port, device or printer (no answer at open) */
    QVLNK_ERR_PERMISSION       = -3,  /* the system refused access to the port or file */
    QVLNK_ERR_BUSY             = -4,  /* the port or printer is in use (by another program
                                         or handle), or the handle is busy with itself */
    QVLNK_ERR_REFUSED          = -5,  /* the printer refused the connection */
    QVLNK_ERR_TIMEOUT          = -6,  /* the printer did not answer in time */
    QVLNK_ERR_DISCONNECTED     = -7,  /* the connection was lost; the next call reopens */
    QVLNK_ERR_PROTOCOL         = -8,  /* the printer's answer was malformed or unexpected */
    QVLNK_ERR_IO               = -9,  /* another system failure while sending or receiving */
    QVLNK_ERR_CANCELLED        = -10, /* qvlnk_cancel or qvlnk_close ended the call */
    QVLNK_ERR_UNSUPPORTED      = -11, /* not possible on this kind of port, or not supported yet */
    QVLNK_ERR_FIRMWARE         = -12, /* the firmware writer ended with a failure code
                                         (qvlnk_update_result.code and .message) */
    QVLNK_ERR_NO_MEMORY        = -13, /* memory or another resource ran out */
    QVLNK_ERR_TOO_LONG         = -14, /* the printer's answer does not fit the caller's buffer */
    QVLNK_ERR_FILE             = -15, /* a file could not be read, written or understood */
    QVLNK_ERR_INTERNAL         = -16  /* a fault inside the library (please report it) */
} qvlnk_result;

/* The fixed English text of a code ("timeout", ...); never null, static.
 * An unknown code gives "unknown result". */
QVLNK_EXPORT const char *QVLNK_CDECL qvlnk_strerror(qvlnk_result code);

/* ---- Version -------------------------------------------------------------- */

/* The library's version, "MAJOR.MINOR.PATCH"; never null, static. */
QVLNK_EXPORT const char *QVLNK_CDECL qvlnk_version(void);

/* ---- Kinds, responses, limits ---------------------------------------------- */

/* Interface kinds (the same numbers as the classic IF_* values). */
typedef enum qvlnk_kind_t {
    QVLNK_KIND_NONE    = -1,
    QVLNK_KIND_SERIAL  = 0,
    QVLNK_KIND_LPT     = 1,
    QVLNK_KIND_USB     = 2,  /* the maker's USB driver */
    QVLNK_KIND_NET     = 3,
    QVLNK_KIND_USBPRN  = 4,  /* the USB printer class */
    QVLNK_KIND_PH      = 5,
    QVLNK_KIND_LRS     = 6,
    QVLNK_KIND_PH2     = 7,
    QVLNK_KIND_LRS2    = 8
} qvlnk_kind_t;

/* Response kinds of qvlnk_read_response (the classic RESPONSE_* values). */
typedef enum qvlnk_response_kind {
    QVLNK_RESPONSE_NONE            = 0,
    QVLNK_RESPONSE_REALTIME_STATUS = 1,  /* one status byte: (b & 0x93) == 0x12 */
    QVLNK_RESPONSE_AUTO_STATUS     = 2,  /* four bytes, the first (b & 0x93) == 0x10 */
    QVLNK_RESPONSE_BLOCK           = 3,  /* bytes up to and including the first 00 */
    QVLNK_RESPONSE_BYTE            = 4   /* any other single byte */
} qvlnk_response_kind;

#define QVLNK_TIMEOUT_DEFAULT (-1)
#define QVLNK_TIMEOUT_MAX     3600000
#define QVLNK_TARGET_MAX      256   /* longest target text, with its 00 */

/* ---- Options of a handle --------------------------------------------------- */

/* A log line of a handle (with its line end); valid only during the call. */
typedef void (QVLNK_CDECL *qvlnk_log_fn)(const char *line, void *user);

typedef struct qvlnk_options {
    uint32_t     size;              /* sizeof(qvlnk_options) */
    int32_t      timeout_ms;        /* default wait for the printer's answers; 2000 */
    int32_t      write_timeout_ms;  /* default wait for a write to be taken; 0 = the kind's
                                       own (2000 ms, longer at slow baud rates); also how
                                       long a network job's end waits without progress */
    int32_t      open_timeout_ms;   /* longest wait for the printer's answer while the port
                                       opens; 0 = the kind's own (3000 ms for each of the
                                       network's ready and in-use queries; the other kinds
                                       open without such a wait) */
    int32_t      log_level;         /* 0 none, 10 main steps, 20 details, 30 settings and
                                       traffic; lines go to `log_fn` */
    qvlnk_log_fn log_fn;            /* may be null */
    void        *log_user;          /* handed to `log_fn` */
    /* Added after the first form; a caller whose record stops before them gets the
       defaults. */
    int32_t      reconnect;         /* 1 (the default): after the printer went away (the
                                       connection reset or closed, the USB device or the
                                       serial port gone), the next call on the handle opens
                                       the port again; 0: every later call fails with
                                       QVLNK_ERR_DISCONNECTED until the handle is closed */
    int32_t      reconnect_wait_ms; /* how long that next call keeps trying to open the port
                                       again while the printer is not back, trying at least
                                       every 200 ms; 0 (the default): one try, failing at
                                       once with the open's reason */
} qvlnk_options;

/* Fills *opts with the defaults and sets its size.
 *
 * Reconnecting. The call that finds the printer gone fails with
 * QVLNK_ERR_DISCONNECTED (or QVLNK_ERR_TIMEOUT when its own limit ran out
 * first) and the reason; what it was sending is not sent again by the
 * library: whether those bytes reached the printer is unknown, and resending
 * is the caller's choice (qvlnk_send_confirmed tells what was printed). With
 * `reconnect` on, the next call opens the port again as qvlnk_open did (a
 * network printer's ready and in-use queries included), so it succeeds as
 * soon as the printer is back, waiting up to `reconnect_wait_ms` for it. A
 * serial port or USB device is opened again by its target's name: a device
 * that comes back under another name (a pty, a renumbered ttyUSB) is found
 * only through a stable name (a udev symlink, the device map). */
QVLNK_EXPORT void QVLNK_CDECL qvlnk_options_init(qvlnk_options *opts);

/* ---- Handles --------------------------------------------------------------- */

typedef struct qvlnk_printer qvlnk_printer;  /* opaque */

/* Checks a target text without opening anything: QVLNK_OK, or
 * QVLNK_ERR_INVALID_ARGUMENT with the reason in qvlnk_last_error(NULL).
 * When kind is not null it receives the target's qvlnk_kind_t. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_check_target(const char *target, int32_t *kind);

/* Opens the printer named by target (in). opts (in) may be null for the
 * defaults. *out (out) receives the new handle on success and null on
 * failure; the reason of a failure is in qvlnk_last_error(NULL) of the
 * calling thread. The port is opened and checked (the network kind's ready
 * query), but nothing is sent to the printer. Results: QVLNK_ERR_NOT_FOUND
 * (no such device), QVLNK_ERR_PERMISSION (the system refused it),
 * QVLNK_ERR_BUSY (in use by another host or program), QVLNK_ERR_TIMEOUT (a
 * network printer that does not answer its status query within 3000 ms),
 * QVLNK_ERR_REFUSED (nothing listens at a loopback address, or the print
 * port refuses); middleware ports as told under Middleware ports above. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_open(const char *target, const qvlnk_options *opts,
                                                qvlnk_printer **out);

/* Closes the port and frees the handle (see Lifetime above). A null handle
 * is QVLNK_OK and does nothing. From a callback of a call on the same
 * handle: QVLNK_ERR_BUSY, and nothing happens to that call (it is neither
 * cancelled nor ended). */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_close(qvlnk_printer *printer);

/* The reason of the last failed call on the handle, or, with a null handle,
 * of the last failed call of the calling thread that had no handle
 * (qvlnk_open, qvlnk_discover, ...). "" when there was none. The text stays
 * valid until the calling thread calls qvlnk_last_error again; another
 * thread's later failure on the same handle replaces the text the next call
 * returns. Never null. */
QVLNK_EXPORT const char *QVLNK_CDECL qvlnk_last_error(const qvlnk_printer *printer);

/* The handle's interface kind, or QVLNK_KIND_NONE for a null handle. */
QVLNK_EXPORT int32_t QVLNK_CDECL qvlnk_kind(const qvlnk_printer *printer);

/* Ends the call running on the handle (qvlnk_update, qvlnk_upload, a read
 * waiting for the printer) from any thread: it returns QVLNK_ERR_CANCELLED
 * as soon as it can stop safely. A firmware write that is stopped leaves the
 * printer as the writer's own failure path leaves it, with the writer's
 * message. Without a call running it does nothing (later calls are not
 * affected). QVLNK_OK, or QVLNK_ERR_INVALID_ARGUMENT for a null handle. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_cancel(qvlnk_printer *printer);

/* ---- Bytes ----------------------------------------------------------------- */

/* Sends len bytes of data (in) to the printer: QVLNK_OK once all of them
 * were taken by the port, else an error (QVLNK_ERR_TIMEOUT when the printer
 * did not take them within timeout_ms; how many went out is then unknown).
 * len 0 is QVLNK_OK. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_write(qvlnk_printer *printer, const void *data, size_t len,
                                                 int32_t timeout_ms);

/* Ends a print job: the port is closed the way a job's end must close it,
 * and tells whether everything written since it was opened reached the
 * printer. On a network printer the sending side is shut first and the
 * printer's own end of the connection awaited (reading and dropping what
 * it still says), for as long as it keeps taking bytes (at most the
 * handle's write_timeout_ms, by default 2000 ms, without progress; 60 s in
 * all unless that is longer). QVLNK_OK when everything arrived (or the
 * kind cannot tell) and when nothing was open; QVLNK_ERR_IO when the
 * connection was reset, failed or did not end, with the reason and counts
 * in qvlnk_last_error. *undelivered (out, may be null) receives the bytes
 * known not to have arrived (0 on success, -1 when unknown). The next call
 * opens the port again. qvlnk_close ends the connection the same way but
 * cannot report it: call this first when it matters. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_end_job(qvlnk_printer *printer, int64_t *undelivered);

/* Outcome of a confirmed send. */
typedef enum qvlnk_send_outcome {
    QVLNK_SEND_PRINTED = 0,  /* the printer processed every byte, then reported on line with paper */
    QVLNK_SEND_HELD    = 1,  /* the printer stopped with data still to print (reason says why) */
    QVLNK_SEND_UNKNOWN = 2   /* no answer within the bound: whether it printed is not known */
} qvlnk_send_outcome;

/* Why a confirmed send was held. */
typedef enum qvlnk_hold_reason {
    QVLNK_HOLD_NONE       = 0,
    QVLNK_HOLD_PAPER_END  = 1,
    QVLNK_HOLD_COVER_OPEN = 2,
    QVLNK_HOLD_ERROR      = 3,  /* an error (cutter, unrecoverable, recoverable, ...) */
    QVLNK_HOLD_OFF_LINE   = 4   /* off line for another reason (e.g. waiting for recovery) */
} qvlnk_hold_reason;

typedef struct qvlnk_send_result {
    uint32_t size;                   /* sizeof(qvlnk_send_result) */
    int32_t  outcome;                /* qvlnk_send_outcome */
    int32_t  hold_reason;            /* qvlnk_hold_reason (QVLNK_HOLD_NONE unless held) */
    int32_t  bound_ms;               /* the longest wait for the printer's confirmation */
    int32_t  waited_ms;              /* how long the confirmation took */
    int64_t  bytes_written;          /* bytes the port took (all of them unless the write failed) */
    char     reason[256];            /* "" when printed; what held it, or what did not answer */
    uint8_t  raw_status[4];          /* the last four real-time status answers (10 04 1..4) */
} qvlnk_send_result;

QVLNK_EXPORT void QVLNK_CDECL qvlnk_send_result_init(qvlnk_send_result *result);

/* Sends len bytes of data (in) and confirms that the printer printed them:
 * after the data it asks a question the printer answers only once it has
 * processed everything before it (the version query 1D 49 41, processed in
 * sequence), and reads the real-time status (answered at once, even while
 * the printer is stopped) until the answer comes or the bound passes.
 * result (out; its size set by the caller, or use qvlnk_send_result_init):
 * QVLNK_SEND_PRINTED only when the question was answered and the printer
 * then reported on line with paper; QVLNK_SEND_HELD with the reason when the
 * printer stopped (paper end, cover open, an error, off line) with data still
 * to print, which it prints when it goes on; QVLNK_SEND_UNKNOWN with the
 * reason when no confirmation came within the bound. bound_ms: the wait for
 * the confirmation; 0 or less derives it from the data's size at the link's
 * speed (a serial line's baud rate, 1 MB/s for the other kinds) plus 10 s.
 * Never resends. QVLNK_OK whenever *result has an outcome (held and unknown
 * included); an error (and outcome unknown) when the data could not be
 * written or the printer could not be asked at all. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_send_confirmed(qvlnk_printer *printer, const void *data, size_t len,
                                                          int32_t bound_ms, qvlnk_send_result *result);

/* Reads one classified response (as the firmware writer and the classic
 * QVLNK_Read see them: XON and XOFF dropped) into buf (out, size bytes).
 * *len (out) receives its length, *kind (out, may be null) its
 * qvlnk_response_kind. QVLNK_ERR_TIMEOUT when no complete response came
 * within timeout_ms (bytes of a partial response are dropped);
 * QVLNK_ERR_TOO_LONG when it does not fit size (the response is read to its
 * end and dropped). */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_read_response(qvlnk_printer *printer, void *buf, size_t size,
                                                         size_t *len, int32_t *kind, int32_t timeout_ms);

/* Reads raw bytes, nothing dropped: waits until at least one byte is there
 * (at most timeout_ms), then returns what is there, up to size bytes.
 * *got (out) receives the count. QVLNK_ERR_TIMEOUT with *got = 0 when
 * nothing came. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_read(qvlnk_printer *printer, void *buf, size_t size, size_t *got,
                                                int32_t timeout_ms);

/* Switches flow control: no_flow 1 ignores the printer's flow control from
 * now on, 0 obeys it again. QVLNK_ERR_UNSUPPORTED on kinds without it. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_set_no_flow(qvlnk_printer *printer, int32_t no_flow);

/* ---- Status and identity --------------------------------------------------- */

/*
 * The printer's real-time status, asked with 10 04 n for n = 1..4 and
 * decoded; a member is 1 when the condition holds, 0 when not. The bits of
 * the four answers (bits 1 and 4 are always 1, bits 0 and 7 always 0):
 *   n = 1 printer: bit 2 drawer-kick connector pin 3 high, bit 3 off line,
 *                  bit 5 waiting for on-line recovery, bit 6 feed button pressed
 *   n = 2 off-line cause: bit 2 cover open, bit 3 paper fed by the feed
 *                  button, bit 5 printing stopped at paper end, bit 6 error
 *   n = 3 error cause: bit 2 recoverable error, bit 3 cutter error,
 *                  bit 5 unrecoverable error, bit 6 auto-recoverable error
 *   n = 4 paper: bits 2, 3 paper near end, bits 5, 6 paper end
 */
typedef struct qvlnk_printer_status {
    uint32_t size;                   /* sizeof(qvlnk_printer_status) */
    int32_t  online;                 /* on line (n = 1 bit 3 clear) */
    int32_t  drawer_high;            /* drawer-kick connector pin 3 high (drawer open or
                                        closed, as the drawer wires it) */
    int32_t  waiting_recovery;
    int32_t  feed_button;            /* feed button pressed (n = 1) */
    int32_t  cover_open;
    int32_t  feeding_by_button;      /* paper being fed by the button (n = 2) */
    int32_t  paper_end_stop;         /* printing stopped at paper end */
    int32_t  error;                  /* an error holds (n = 2 bit 6) */
    int32_t  recoverable_error;
    int32_t  cutter_error;
    int32_t  unrecoverable_error;
    int32_t  auto_recoverable_error;
    int32_t  paper_near_end;
    int32_t  paper_end;
    uint8_t  raw[4];                 /* the four answers, n = 1..4, as received */
    int32_t  ready;                  /* ready for a job: on line, cover shut, paper there
                                        (near end is ready), printing not stopped, no error
                                        bit of n = 2 or 3, not waiting for on-line recovery.
                                        The one rule qvlnk, the CUPS backend and the Python
                                        package go by. Left as it was when size stops short
                                        of it (a caller built against an older header). */
} qvlnk_printer_status;

/* Sets *status (out; its size set by the caller, or use
 * qvlnk_printer_status_init) from the printer's four real-time status
 * answers, waiting at most the handle's time-out for each.
 * QVLNK_ERR_PROTOCOL when an answer is not a real-time status byte. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_status(qvlnk_printer *printer, qvlnk_printer_status *status);
QVLNK_EXPORT void QVLNK_CDECL qvlnk_printer_status_init(qvlnk_printer_status *status);

/* The printer's identity (normal mode) and what the interface tells of
 * itself. Texts are zero-terminated, cut to their member's size; a text the
 * printer or interface did not give is empty, a number it did not give -1. */
typedef struct qvlnk_printer_info {
    uint32_t size;                   /* sizeof(qvlnk_printer_info) */
    int32_t  kind;                   /* qvlnk_kind_t */
    char     target[QVLNK_TARGET_MAX];  /* the target text the handle was opened with */
    char     printer_name[80];
    char     main_version[80];
    char     serial_number[80];
    char     language[80];
    int32_t  printer_id;             /* 0..255 */
    int32_t  extended_id;            /* the extended ID, or -1 */
    int32_t  type_id;
    int32_t  version_id;
    /* The interface: network interface or USB device. */
    char     interface_product[80];  /* NET: interface product name; USB: product name */
    char     interface_name[16];     /* NET: model code ("T22", "N10", ...) */
    char     interface_hard_version[16];  /* NET: hardware version; USB: product version */
    char     interface_soft_version[16];  /* NET: software version; USB: driver version */
    char     interface_serial[80];   /* USB serial number */
    char     mac_address[18];        /* NET: "00:26:AB:01:FE:10" */
    int32_t  extended_flow;          /* 1 / 0, or -1 unknown */
} qvlnk_printer_info;

/* Fills *info (out; size set by the caller, or use qvlnk_printer_info_init).
 * QVLNK_ERR_TIMEOUT when the printer does not answer its ID query. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_info(qvlnk_printer *printer, qvlnk_printer_info *info);
QVLNK_EXPORT void QVLNK_CDECL qvlnk_printer_info_init(qvlnk_printer_info *info);

/* ---- Discovery and ports --------------------------------------------------- */

/* A network printer that answered the status protocol's probe. */
typedef struct qvlnk_discovered {
    uint32_t size;                   /* the library's sizeof(qvlnk_discovered) */
    char     address[16];            /* "127.10.0.2" */
    char     target[32];             /* "tcp://127.10.0.2" */
    char     mac_address[18];
    char     product[80];            /* interface product name */
    char     hard_version[16];
    char     soft_version[16];
    int32_t  in_use;                 /* 1 connected to another host, 0 free, -1 unknown */
} qvlnk_discovered;

/* Called once per printer found; return 0 to go on, non-zero to stop. */
typedef int (QVLNK_CDECL *qvlnk_discover_fn)(const qvlnk_discovered *printer, void *user);

/* Sends the status protocol's probe to the broadcast address (the setting
 * QVLNK_BROADCAST_ADDRESS, default 255.255.255.255; port
 * QVLNK_BROADCAST_PORT, default 3289) and reports every printer that
 * answers within timeout_ms (negative: 3000), each address once, with its
 * in-use state. Opens no handle and disturbs no open one. *found (out, may
 * be null) receives the count. QVLNK_ERR_IO when the probe cannot be sent
 * (a broadcast address the system, or QVLNK_LOOPBACK_ONLY, refuses). */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_discover(int32_t timeout_ms, qvlnk_discover_fn callback, void *user,
                                                    int32_t *found);

/* A port of this machine. */
typedef struct qvlnk_port {
    uint32_t size;                   /* the library's sizeof(qvlnk_port) */
    int32_t  kind;                   /* qvlnk_kind_t */
    char     target[QVLNK_TARGET_MAX];  /* the text qvlnk_open takes for it */
    char     name[32];               /* the classic name: COM1, LPT1, QVUSB000, USB000, RDXPRT000 */
    char     path[QVLNK_TARGET_MAX]; /* the device path, where there is one */
    char     description[128];       /* what the system tells of it; may be empty */
    int32_t  usb_vendor_id;          /* -1 when unknown or not USB */
    int32_t  usb_product_id;         /* -1 when unknown or not USB */
} qvlnk_port;

typedef int (QVLNK_CDECL *qvlnk_port_fn)(const qvlnk_port *port, void *user);

/* Lists the serial, USB (both kinds) and parallel ports of the machine and
 * the ports of the middleware that is installed, one callback each (return
 * non-zero to stop). Opens no port (it asks the middleware for its list).
 * A middleware port has kind QVLNK_KIND_PH or QVLNK_KIND_LRS (the second
 * generation's kinds for ports only it lists), target "ph:NAME" or
 * "lrs:NAME", its name in name, an empty path, and in description what the
 * middleware tells of it ("port-handler middleware: USB  USB1  MODEL").
 * *found (out, may be null) receives the count. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_list_ports(qvlnk_port_fn callback, void *user, int32_t *found);

/* ---- Firmware --------------------------------------------------------------- */

/* Phases of an update, as the writer reports them. */
typedef enum qvlnk_phase {
    QVLNK_PHASE_IDENTIFY  = 0,  /* identifying the printer, loading files */
    QVLNK_PHASE_WRITE     = 1,  /* writing a file (or reading flash for an upload) */
    QVLNK_PHASE_MODE_OUT  = 2,  /* waiting after leaving memory-writing mode */
    QVLNK_PHASE_RESTART   = 3,  /* waiting for the printer to restart */
    QVLNK_PHASE_DONE      = 4
} qvlnk_phase;

typedef struct qvlnk_progress {
    uint32_t    size;            /* the library's sizeof(qvlnk_progress) */
    int32_t     phase;           /* qvlnk_phase */
    int32_t     file_index;      /* 1-based file being written; 0 outside writing */
    int32_t     file_count;      /* files of the run; 0 before they are loaded */
    const char *file_name;       /* the name of the file being written (a package's
                                    member's own name), or ""; valid during the call */
    uint64_t    bytes_done;      /* of the current file */
    uint64_t    bytes_total;     /* of the current file; 0 when unknown */
    int32_t     permille;        /* the whole run, 0..1000; never goes back */
    double      percent;         /* the same, 0.0..100.0 */
} qvlnk_progress;

typedef void (QVLNK_CDECL *qvlnk_progress_fn)(const qvlnk_progress *progress, void *user);
/* A message of the writer ("INFORMATION : ...", "ERROR : ..."). */
typedef void (QVLNK_CDECL *qvlnk_message_fn)(const char *text, void *user);

typedef struct qvlnk_update_options {
    uint32_t          size;               /* sizeof(qvlnk_update_options) */
    int32_t           write_all;          /* 1: write every file, skip none by version */
    int32_t           normal_file;        /* 1 (default): accept packages failing the
                                             no-operation check; no interface reset after */
    int32_t           check_info03;       /* 1 (default): check the files' Info03 conditions */
    int32_t           check_printer_id;   /* 1 (default): check the files fit the printer */
    int32_t           high_speed;         /* 1 (default): blocks when the printer can; 0 records */
    int32_t           negotiation;        /* 1 (default): faster serial speed while writing */
    qvlnk_progress_fn progress;           /* may be null */
    qvlnk_message_fn  message;            /* may be null */
    void             *user;               /* handed to both */
} qvlnk_update_options;

QVLNK_EXPORT void QVLNK_CDECL qvlnk_update_options_init(qvlnk_update_options *opts);

/* The writer's own outcome. */
typedef struct qvlnk_update_result {
    uint32_t size;                 /* sizeof(qvlnk_update_result) */
    int32_t  code;                 /* the writer's result code (0 updated, 1..4 version
                                      outcomes, 100 and up failures, 500..503 compare) */
    char     message[1024];        /* its message, lines joined by "\n"; "" when none */
    int32_t  files_written;        /* files the writer wrote to the printer; -1 unknown */
    int32_t  files_skipped;        /* files it left out because the printer already
                                      had their version; -1 unknown */
} qvlnk_update_result;

QVLNK_EXPORT void QVLNK_CDECL qvlnk_update_result_init(qvlnk_update_result *result);

/* Writes the firmware files (in: n paths; firmware, logo, memory, backup
 * files and packages) to the handle's printer with the firmware writer,
 * blocking the calling thread for the run (seconds to many minutes). opts
 * (in) may be null for the defaults; result (out, may be null) receives the
 * writer's code and message whatever the outcome. The files are loaded and
 * checked first (as qvlnk_check_files does): one that does not load gives
 * QVLNK_ERR_FILE, naming it, with the loader's code in the result, before
 * the printer is touched. QVLNK_OK when the writer ended with code 0;
 * QVLNK_ERR_FIRMWARE for any other code; QVLNK_ERR_CANCELLED after
 * qvlnk_cancel (the writer's code 1006). Updates on different handles may
 * run at once. The handle stays open (it is reconnected after the
 * printer's restart). */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_update(qvlnk_printer *printer, const char *const *files, size_t n,
                                                  const qvlnk_update_options *opts, qvlnk_update_result *result);

/* Compares the printer's main version with the file's without writing.
 * *code (out) receives 500 (file older), 501 (newer), 502 (same) or 503 (not
 * comparable). Other writer outcomes give QVLNK_ERR_FIRMWARE. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_compare(qvlnk_printer *printer, const char *file,
                                                   const qvlnk_update_options *opts, qvlnk_update_result *result);

/* Reads length bytes of the printer's flash from address into the S-record
 * file path (out; S2 records, S3 above 16 MiB). Any name and folder: the
 * file is written in a private temporary folder and moved to path once the
 * upload is complete, so path is either the whole upload or as it was. An
 * S2 file already at path is continued (its end record replaced by the new
 * records). QVLNK_ERR_FILE, before the printer is asked, when path is a
 * folder, a symbolic link or cannot be written. Progress and cancel as for
 * qvlnk_update. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_upload(qvlnk_printer *printer, uint32_t address, uint32_t length,
                                                  const char *path, const qvlnk_update_options *opts,
                                                  qvlnk_update_result *result);

/* One firmware file as qvlnk_check_files found it. */
typedef struct qvlnk_file_info {
    uint32_t    size;            /* the library's sizeof(qvlnk_file_info) */
    const char *path;            /* the path as given (an archive's, for its members) */
    const char *name;            /* the file's name; an archive member's own name */
    int32_t     code;            /* 0 loaded; else the writer's code (200 cannot be
                                    opened, 201 format, 202 contents, 203 kind, 1002
                                    too large) */
    const char *reason;          /* "" when loaded; else one line naming the file and
                                    the fault: "main.mot: line 812: bad checksum",
                                    "fw.zip: No such file or directory" */
    char        kind[8];         /* "mot", "mox", "tlg", "qvm", "bak"; "" when not loaded */
    int32_t     printer_id;      /* the printer ID a firmware file is for (0..255);
                                    -1 for logo, memory and backup files */
    int32_t     firmware_type;   /* the writer's type letter ('M' main, 'B' boot,
                                    'R' rewrite, 'L' logo, 'S' settings, ...), -1 none */
    char        version[80];     /* the file's version text, "" when it has none */
    uint64_t    file_bytes;      /* the size of the file */
} qvlnk_file_info;

/* Called for each file qvlnk_check_files loaded (archive members one by
 * one) and for the one that failed; all pointers are valid during the call.
 * Return 0 to go on, non-zero to stop. */
typedef int (QVLNK_CDECL *qvlnk_file_fn)(const qvlnk_file_info *file, void *user);

/* Loads the files (in: n paths) as qvlnk_update would, without a printer
 * and without opening any port, so that a program can refuse them before a
 * printer is touched. Archives are expanded into a private folder that is
 * removed before the call returns. QVLNK_OK when every file loaded;
 * QVLNK_ERR_FILE at the first that did not, or that is of no kind the
 * writer takes (the writer would pass over it), with its reason in
 * qvlnk_last_error(NULL); QVLNK_ERR_INVALID_ARGUMENT for no files.
 * callback may be null. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_check_files(const char *const *files, size_t n,
                                                       qvlnk_file_fn callback, void *user);

/* ---- Printer memory -------------------------------------------------------- */

/* Saves the NV graphic with key code kc1 kc2 (each 0x20..0x7E) as a 24-bit
 * BMP file at path (out; removed again on failure). text_mode 0 reads it in
 * framed binary replies, 1 as hexadecimal text. *multi_tone (out, may be
 * null) receives 1 for a multi-tone image, 0 for monochrome.
 * QVLNK_ERR_NOT_FOUND when the printer's key-code list lacks that code;
 * QVLNK_ERR_FILE, naming the file, when it cannot be written. */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_nv_graphic_to_bmp(qvlnk_printer *printer, char kc1, char kc2,
                                                             const char *path, int32_t text_mode,
                                                             int32_t *multi_tone);

/* The printer's customize settings. A member the printer gave no usable
 * answer for is -1. value[] holds the codes 03, 05, 06, 07, 08, 09, 61, 62,
 * 65, 66, 67, 68, 69, 6F, 70, 75, 0B (hex) in this order. */
typedef struct qvlnk_customize {
    uint32_t size;                   /* sizeof(qvlnk_customize) */
    int32_t  top_logo;               /* 1 set, 0 none */
    int32_t  bottom_logo;
    int32_t  watermark;              /* 1 set, 0 none; -1 when not read */
    int32_t  extension[5];
    int32_t  value[17];
} qvlnk_customize;

QVLNK_EXPORT void QVLNK_CDECL qvlnk_customize_init(qvlnk_customize *values);

/* Reads the customize settings into *values (out; size set) and, when
 * command_file is not null, writes there a file of printer commands that
 * restores them (send it with qvlnk_write, or restore it with
 * qvlnk_restore). with_watermark 0 leaves the watermark out.
 * QVLNK_ERR_FILE, naming the file, when that file cannot be written
 * (*values is filled all the same). */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_customize_values(qvlnk_printer *printer, qvlnk_customize *values,
                                                            const char *command_file, int32_t with_watermark);

/* Reads the printer's key-code list (two characters per stored graphic)
 * into buf (out, size bytes; no 00 is added), its length into *len (out).
 * QVLNK_ERR_TOO_LONG when the list does not fit (nothing is written past
 * size). */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_keycodes(qvlnk_printer *printer, char *buf, size_t size, size_t *len);

/* Backup: the customize settings as a command file at path (out), the same
 * file qvlnk_customize_values writes. Restore: sends such a command file
 * (told by its first bytes, whatever its name), or writes a backup, logo or
 * memory file (.bak, .tlg, .qvm) with the firmware writer (opts and result
 * as for qvlnk_update). */
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_backup(qvlnk_printer *printer, const char *path);
QVLNK_EXPORT qvlnk_result QVLNK_CDECL qvlnk_restore(qvlnk_printer *printer, const char *path,
                                                   const qvlnk_update_options *opts, qvlnk_update_result *result);

#ifdef __cplusplus
}
#endif

#endif /* QVLNK_H */
