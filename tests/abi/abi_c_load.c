/* Loads libqvlnkapi.so as a C application would and calls a few exports.
 * Usage: abi_c_load <path of libqvlnkapi.so> */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "qvlnkapi.h"

/* These types repeat the header's signatures by hand. The compiler cannot check them against what
   dlsym finds, so they have to change together with the header. */
typedef int32_t (*open_fn)(const COMM_SETTING *);
typedef int32_t (*void_fn)(void);
typedef int32_t (*write_fn)(const void *, int32_t, int32_t *);
typedef int32_t (*register_fn)(QVLNK_PROGRESS_CALLBACK);

static int failures = 0;

static void expect(const char *what, int32_t got, int32_t want) {
    if (got != want) {
        /* int32_t has no portable printf letter of its own, hence the casts to long. */
        fprintf(stderr, "%s: got %ld, want %ld\n", what, (long)got, (long)want);
        ++failures;
    }
}

/* dlsym returns an object pointer; POSIX guarantees the conversion. */
static void *find(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing export %s\n", name);
        ++failures;
    }
    return p;
}

int main(int argc, char **argv) {
    void *lib;
    open_fn pOpen;
    void_fn pClose, pIsOpen;
    write_fn pWrite;
    register_fn pRegister;
    COMM_SETTING s;
    /* A marker value: a write refused before any open must leave it as it is. */
    int32_t written = 77;
    unsigned char byte = 0x10;

    if (argc != 2) {
        fprintf(stderr, "usage: abi_c_load LIBRARY\n");
        return 2;
    }
    /* RTLD_NOW makes an unresolved symbol fail here instead of at some later call. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void **)&pOpen = find(lib, "QVLNK_Open");
    *(void **)&pClose = find(lib, "QVLNK_Close");
    *(void **)&pIsOpen = find(lib, "QVLNK_GetIsOpen");
    *(void **)&pWrite = find(lib, "QVLNK_Write");
    *(void **)&pRegister = find(lib, "RegisteredCallbackProgress");
    /* Stops before the first call, since a missing export has left a null function pointer. */
    if (failures) return 1;
    /* Nothing inside the library is visible. */
    if (dlsym(lib, "g_QVComm") || dlsym(lib, "PortCreate") || dlsym(lib, "_Z10PortCreatei")) {
        fprintf(stderr, "an internal symbol is exported\n");
        ++failures;
    }

    expect("QVLNK_Close before open", pClose(), 0);
    expect("QVLNK_Write before open", pWrite(&byte, 1, &written), 0);
    expect("count left untouched", written, 77);
    expect("RegisteredCallbackProgress(NULL)", pRegister(NULL), -1);

    memset(&s, 0, sizeof s);
    s.IF = -1;
    s.Synchro = 1;
    /* This open returns 0 yet still leaves something to close, which is why the first close below
       answers 1 and the second 0. */
    expect("QVLNK_Open with IF -1", pOpen(&s), 0);
    expect("QVLNK_GetIsOpen without a kind", pIsOpen(), -1);
    expect("QVLNK_Close", pClose(), 1);
    expect("QVLNK_Close again", pClose(), 0);
    return failures ? 1 : 0;
}
