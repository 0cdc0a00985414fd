// TComRecvThread: the serial event watcher. Input is read straight from the
// port by TQVCOM::Read; this thread only waits on the port's
// character-received event until the close clears the event mask.
#pragma once
#include "comm/comm_thread.h"

namespace qvplatform {
class SerialPort;
}

class TComRecvThread : public TCommThread {
public:
    // Adds the character-received event to the port's event mask.
    TComRecvThread(TQVLNK* owner, qvplatform::SerialPort* port);
    ~TComRecvThread() override { Join(); }

protected:
    void Run() override;

private:
    qvplatform::SerialPort* m_port;
};
