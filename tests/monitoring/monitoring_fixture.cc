/*
 * Makes one HTTP GET with bounded waits for the monitoring tests; a request without a response
 * leaves the default status -1.
 */
#include "monitoring/monitoring_fixture.h"

#include <httplib.h>

namespace qvmon_test {

HttpAnswer HttpGet(const std::string& address, int port, const std::string& path) {
    httplib::Client client(address, port);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    HttpAnswer out;
    if (auto r = client.Get(path)) {
        out.status = r->status;
        out.body = r->body;
    }
    return out;
}

}  // namespace qvmon_test
