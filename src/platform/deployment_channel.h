// DeploymentChannel: the local channel on which a deployment tool may
// listen for the firmware writer's end-of-run message - a Unix-domain stream
// socket, one message per connection.
#pragma once
#include <cstddef>
#include <string>

namespace qvplatform {

// Where the listener is expected: the setting QVLNK_DEPLOYMENT_SOCKET, else
// $XDG_RUNTIME_DIR/VantoPrinterDeployment; empty when neither is set (then
// nothing is ever sent).
std::string DeploymentChannelPath();
// Connects to the listener. A handle >= 0, or -1 when none listens there or
// the listener belongs to another user.
int DeploymentChannelOpen();
// Writes all n bytes. 1 on success, 0 on failure.
int DeploymentChannelWrite(int hChannel, const void* pData, size_t n);
// Closes a handle of DeploymentChannelOpen; -1 is ignored.
void DeploymentChannelClose(int hChannel);

}  // namespace qvplatform
