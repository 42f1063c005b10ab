// Who may use the studio: the access token its address carries, and the checks each request passes.
#pragma once

#include <httplib.h>

#include <string>

namespace vortell::tool {

// 128 random bits as hex: the secret the page's address carries.
std::string NewAccessToken();

// The token, a Host naming this server on `port` (a page elsewhere must not reach it through a name
// that resolves here), and for changes an Origin that is this server's own.
bool AccessAllowed(const httplib::Request& request, const std::string& token, int port);

}  // namespace vortell::tool
