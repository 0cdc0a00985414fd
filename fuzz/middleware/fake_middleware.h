// The fake middleware of the middleware_answers fuzz target: one shared
// library with the entry points of both middleware kinds (the port handler
// and the line relay service with its port-configuration part), every
// answer taken from one script of fuzzer bytes. The target takes its own
// steps from the same script, so a step and the answers it gets interleave.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// Starts a script: forgets the registered callbacks, answers from data.
void QvFuzzMiddlewareStart(const uint8_t* data, size_t size);
// The script's next byte, or -1 when it is used up.
int QvFuzzMiddlewareTake();
}
