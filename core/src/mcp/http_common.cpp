/*
 * Builds what every HTTP-based request shares: a client that also trusts the bundle loaded from
 * the environment, a deadline derived from the configured timeout, and a JSON POST with an
 * optional bearer header. The header only declares these functions; post_request combines the
 * other two.
 */
#include "http_common.hpp"

#include <limits>
#include <utility>

namespace corvane::mcp::detail {

transport::HttpClient make_http_client() {
  transport::ExtraTrust trust = transport::load_extra_trust_from_env();
  transport::HttpClientOptions opts;
  opts.extra_trust = std::move(trust.bundle);
  return transport::HttpClient(std::move(opts));
}

std::chrono::milliseconds request_timeout(const McpServerConfig& cfg) {
  using ms = std::chrono::milliseconds;
  const auto secs = cfg.timeout.count();
  if (secs <= 0) return ms(1);
  // The cap keeps secs * 1000 from overflowing the millisecond rep.
  constexpr auto kMaxSecs = std::numeric_limits<ms::rep>::max() / 1000;
  if (secs >= kMaxSecs) return ms(0);  // beyond any real deadline: none
  return ms(secs * 1000);
}

void add_auth(const McpServerConfig& cfg, transport::Headers& headers) {
  if (cfg.bearer_token) headers.emplace_back("Authorization", "Bearer " + *cfg.bearer_token);
}

transport::HttpRequest post_request(const McpServerConfig& cfg, std::string url, std::string body) {
  transport::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.emplace_back("Content-Type", "application/json");
  add_auth(cfg, req.headers);
  req.body = std::move(body);
  // Each POST gets the same per-request deadline, whatever its method.
  req.timeout = request_timeout(cfg);
  return req;
}

}  // namespace corvane::mcp::detail
