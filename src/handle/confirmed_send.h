// TConfirmedSend: a job written to a handle's printer, then confirmed: the
// printer is asked a question it answers only after processing everything
// before it, and its real-time status (answered at once, even while it is
// stopped) tells a stopped printer from a slow one. It says printed only for
// bytes the printer answered after.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "handle/status_decoder.h"
#include "qvlnk.h"

class TPrinterHandle;

class TConfirmedSend {
public:
    // Between two looks at the status while the answer is awaited: soon at
    // first (a stopped printer is told at once), then doubling to the most.
    static constexpr int32_t kFirstStatusPollMs = 50;
    static constexpr int32_t kStatusPollMs = 500;
    // The derived bound's margin over the data's time on the link.
    static constexpr int32_t kMarginMs = 10000;
    // The link speed of the kinds whose speed the handle does not set.
    static constexpr int64_t kOtherLinkBytesPerSecond = 1000000;

    explicit TConfirmedSend(TPrinterHandle& handle) : m_h(handle) {}
    // Under the handle's call lock. result's size is checked by the caller.
    qvlnk_result Run(const void* data, size_t len, int32_t boundMs, qvlnk_send_result* result);

    // The wait for a confirmation of len bytes at bytesPerSecond.
    static int32_t DerivedBound(size_t len, int64_t bytesPerSecond);
    // What holds a printer whose status is `s` from printing; NONE when it
    // is on line with paper.
    static qvlnk_hold_reason HoldReason(const qvlnk_printer_status& s);

private:
    // The four real-time status answers into raw; *answered set when the
    // question's answer arrives meanwhile. QVLNK_OK or the failure.
    // Each answer waited for until `deadline` (steady ms) or the handle's time-out, the later.
    qvlnk_result ReadStatus(uint8_t raw[TStatusDecoder::kAnswers], bool* answered, uint64_t deadline);
    // One response: QVLNK_OK with *answered when it is the question's
    // answer; QVLNK_ERR_TIMEOUT when none came within timeoutMs.
    qvlnk_result Next(int32_t timeoutMs, int32_t* kind, uint8_t* first, bool* answered);
    int64_t LinkBytesPerSecond() const;
    qvlnk_result Finish(qvlnk_send_result* result, qvlnk_send_outcome outcome, qvlnk_hold_reason hold,
                        const std::string& reason);

    TPrinterHandle& m_h;
    uint64_t m_asked = 0;   // when the question went out (steady ms)
};
