/* A deployment tool's side of \\.\pipe\VantoPrinterDeployment: waits for one
 * firmware writer's end-of-run message and prints its kind, argument and
 * status.
 *
 *   deployment_listener SECONDS
 *
 * Prints "listening" once the pipe exists. Exit 0 after one whole message,
 * 1 when none came within SECONDS, 2 on a setup failure. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* Size of one whole message. The first 12 bytes are the three numbers printed at the end; the rest
   is read but not shown. */
#define MESSAGE_SIZE 2060

/* Little-endian: 0C 08 00 00 gives 0x080C, or 2060. The casts come before the shifts so that a
   high top byte does not overflow a signed int. */
static unsigned long Get32(const unsigned char *p) {
    return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16) | ((unsigned long)p[3] << 24);
}

int main(int argc, char **argv) {
    DWORD waitMs = (DWORD)(argc > 1 ? atoi(argv[1]) : 60) * 1000;
    unsigned char msg[MESSAGE_SIZE];
    DWORD got = 0, n = 0;
    OVERLAPPED ov;
    /* Overlapped, because a blocking connect or read could not be given a time limit. */
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\VantoPrinterDeployment", PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, MESSAGE_SIZE, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "deployment_listener: CreateNamedPipeA failed (%lu)\n", GetLastError());
        return 2;
    }
    ZeroMemory(&ov, sizeof ov);
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    printf("listening\n");
    fflush(stdout);
    /* ERROR_PIPE_CONNECTED counts as success: the writer opened the pipe between its creation and
       this call. */
    if (!ConnectNamedPipe(pipe, &ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            if (WaitForSingleObject(ov.hEvent, waitMs) != WAIT_OBJECT_0) {
                printf("deployment_listener: no writer within %lu ms\n", waitMs);
                return 1;
            }
        } else if (e != ERROR_PIPE_CONNECTED) {
            fprintf(stderr, "deployment_listener: ConnectNamedPipe failed (%lu)\n", e);
            return 2;
        }
    }
    /* A byte pipe keeps no message borders, so the message may come in pieces. Each read gets the
       full waitMs anew. */
    while (got < MESSAGE_SIZE) {
        ResetEvent(ov.hEvent);
        if (!ReadFile(pipe, msg + got, MESSAGE_SIZE - got, &n, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING || WaitForSingleObject(ov.hEvent, waitMs) != WAIT_OBJECT_0 ||
                !GetOverlappedResult(pipe, &ov, &n, FALSE))
                break;
        }
        /* Without this, reads that bring no bytes would keep the loop going without progress. */
        if (n == 0) break;
        got += n;
    }
    if (got != MESSAGE_SIZE) {
        printf("deployment_listener: %lu of %d bytes\n", got, MESSAGE_SIZE);
        return 1;
    }
    /* long has 32 bits on Windows, so a status of FF FF FF FF prints as -1. */
    printf("deployment: kind %lu argument %lu status %ld\n", Get32(msg), Get32(msg + 4), (long)Get32(msg + 8));
    fflush(stdout);
    CloseHandle(pipe);
    return 0;
}
