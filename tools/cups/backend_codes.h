// The exit codes of a CUPS backend.
#pragma once

namespace qvcups {

constexpr int kBackendOk = 0;            // the job was sent
constexpr int kBackendFailed = 1;        // the job failed; the queue's error policy decides
constexpr int kBackendAuthRequired = 2;
constexpr int kBackendHold = 3;          // hold the job
constexpr int kBackendStop = 4;          // stop the queue (the device URI or the port is wrong)
constexpr int kBackendCancel = 5;        // cancel the job
constexpr int kBackendRetry = 6;         // retry this job later
constexpr int kBackendRetryCurrent = 7;  // retry this job at once

}  // namespace qvcups
