/*
 * Works out a reply's time limit from its size and a configurable minimum rate.
 */
#include "comm/response_deadline.h"

#include "platform/settings.h"

uint32_t ResponseMinRate() {
    long v = qvplatform::GetSettingInt(QV_RESPONSE_MIN_RATE_SETTING, 0);
    return v > 0 && v <= 1000000000L ? static_cast<uint32_t>(v) : QV_RESPONSE_MIN_RATE_DEFAULT;
}

uint64_t ResponseBudgetMs(uint64_t nMaxBytes, uint64_t nFirstMs) {
    const uint64_t rate = ResponseMinRate();
    // Rounds up: 1 byte at rate 300 adds 4 ms.
    return nFirstMs + (nMaxBytes * 1000 + rate - 1) / rate;
}
