/*
 * Makes the studio's access token and decides whether a request may go on. AccessAllowed checks
 * the Host first, then the Origin of requests other than GET and HEAD, then the token, which API
 * paths carry in the Authorization header and other paths in the query.
 */
#include "studio/access.h"

#include <sys/random.h>

#include <string_view>

#include "common/subject_error.h"

namespace vortell::tool {
namespace {

// Equal without telling, by its timing, how much of a guess was right.
bool SameSecret(std::string_view given, std::string_view secret) {
  // A wrong length marks the result from the start, so a longer text that begins with the secret
  // still fails. The loop always runs over the secret's length, with zeros in place of missing
  // characters.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  }
  return diff == 0;
}

}  // namespace

bool AccessAllowed(const httplib::Request& request, const std::string& token, int port_number) {
  const std::string port = std::to_string(port_number);
  const std::string host = request.get_header_value("Host");
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
  if (request.path == "/favicon.ico") return true;  // the browser asks without the token; it gets nothing
  if (request.method != "GET" && request.method != "HEAD" && request.has_header("Origin")) {
    const std::string origin = request.get_header_value("Origin");
    if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return false;
  }
  const bool api = request.path.rfind("/api/", 0) == 0;
  if (api) {
    const std::string authorization = request.get_header_value("Authorization");
    return authorization.rfind("Bearer ", 0) == 0 && SameSecret(authorization.substr(7), token);
  }
  return request.has_param("token") && SameSecret(request.get_param_value("token"), token);
}

std::string NewAccessToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so each round goes on where the last one
  // stopped.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw SubjectError("studio", "no random numbers for the access token");
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (const unsigned char b : bytes) {
    static const char* const kDigits = "0123456789abcdef";
    // The high half comes first, so 16 bytes become 32 digits.
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace vortell::tool
