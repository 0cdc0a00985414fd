// Why a transport's last Open failed, beyond its reason text, for callers
// that tell their users (the handle interface); the classic exports only
// see Open's result.
#pragma once

enum class QV_OPEN_FAILURE {
    None,        // no failure known beyond the reason
    Absent,      // the middleware's library is not there, or lacks its core entries
    OpenFailed,  // the middleware did not open the port (no such port, or it refused)
    InUse,       // opened, but another program holds the port (Lock refused)
    NoReceiver,  // no receive callback of its own left for another port
};
