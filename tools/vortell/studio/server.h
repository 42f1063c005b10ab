// The studio's HTTP side: who may use it (the token, a Host naming this server, the Origin of a change,
// a Content-Security-Policy that lets nothing in from elsewhere) and its routes over the API.
#pragma once

#include <httplib.h>

#include <string>

#include "studio/api.h"

namespace vortell::tool {

// 128 random bits as hex: the secret the page's address carries.
std::string NewAccessToken();

// Installs the access rules and every route on `server`, which listens on 127.0.0.1:`port`.
void InstallStudioRoutes(httplib::Server& server, StudioApi& api, const std::string& token, int port);

}  // namespace vortell::tool
