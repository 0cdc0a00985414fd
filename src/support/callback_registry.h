// The two process-wide callback pointers, the message sink and the
// progress function. The registration exports live in api/.
#pragma once
#include <cstdint>

#include "qvlnkapi.h"

void SetMessageCallback(QVLNK_MESSAGE_CALLBACK pfn);
void SetProgressCallback(QVLNK_PROGRESS_CALLBACK pfn);
QVLNK_MESSAGE_CALLBACK GetMessageCallback();
QVLNK_PROGRESS_CALLBACK GetProgressCallback();

// The report functions below go to the registered callbacks: the classic
// exports' receivers. An engine context's runs report to its own receivers
// (comm/engine_context.h); a log without a sink of its own ends here.

// Hands one text to the message callback; nothing when none is registered.
void MessageSink(const char* szText);
// The progress value P for N files, file k, phase p, phase value v.
int32_t ProgressValue(int32_t nFileCount, int32_t nFileNo, int32_t nPhase, int32_t nValue);
// Computes P and hands it to the progress callback when one is registered.
void ReportProgress(int32_t nFileCount, int32_t nFileNo, int32_t nPhase, int32_t nValue);
// Hands a value unchanged to the progress callback (the memory readers).
void ReportPlainProgress(int32_t nValue);
