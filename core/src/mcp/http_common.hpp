// What the SSE and HTTP transports share: the HTTP client of a connection and the
// POST that carries one JSON-RPC message.
#pragma once

#include <string>

#include "corvane/mcp/config.hpp"
#include "corvane/transport/http.hpp"

namespace corvane::mcp::detail {

// A client that trusts the system roots plus CORVANE_EXTRA_CA_FILE, like the
// gateway clients.
transport::HttpClient make_http_client();

// The config's timeout as a request deadline. The engine reads 0 as "no deadline",
// so a zero timeout becomes the shortest real one (1 ms); one too large for
// milliseconds means none.
std::chrono::milliseconds request_timeout(const McpServerConfig& cfg);

// The Authorization header, when the config has a bearer token.
void add_auth(const McpServerConfig& cfg, transport::Headers& headers);

transport::HttpRequest post_request(const McpServerConfig& cfg, std::string url, std::string body);

}  // namespace corvane::mcp::detail
