// The studio's HTTP side: the server (its connections in connection_queue, who may use it in access)
// and its routes over the API, with a Content-Security-Policy that lets nothing in from elsewhere.
#pragma once

#include <httplib.h>

#include <string>

#include "studio/api.h"

namespace vortell::tool {

// cpp-httplib's server, set up through its public interface, with connections that cannot lock the
// page out: each connection has a thread of its own (up to a bound), and a request's head must arrive
// whole within a short deadline whatever pace its bytes come at, so an idle connection is closed soon.
class StudioServer : public httplib::Server {
 public:
  StudioServer();

  // After binding: lets the system hold many connections not yet accepted (the library asks for 5), so
  // that a burst of connections elsewhere does not drop the page's and make it wait for a retry.
  void WidenBacklog();

 private:
  int listening_ = -1;
};

// Installs the access rules and every route on `server`, which listens on 127.0.0.1:`port`.
void InstallStudioRoutes(httplib::Server& server, StudioApi& api, const std::string& token, int port);

// The Content-Disposition of a download named `name` (any bytes a file name may hold): an ASCII
// fallback name and the exact name in RFC 5987's encoding, so that no name breaks the header.
std::string AttachmentDisposition(const std::string& name);

}  // namespace vortell::tool
