#include "request_guard.h"

#include <string_view>

namespace innkeep::desktop {
namespace {

// Takes the same time whatever the guess shares with the token, so timing tells nothing of it.
bool same_secret(std::string_view guess, std::string_view token) {
  if (guess.size() != token.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(guess[i] ^ token[i]);
  return difference == 0;
}

// Whether any of the request's cookies of the token's name holds the token.
bool cookie_holds(std::string_view cookies, std::string_view token) {
  while (!cookies.empty()) {
    size_t end = cookies.find(';');
    std::string_view pair = cookies.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == token_cookie &&
        same_secret(pair.substr(equals + 1), token))
      return true;
    if (end == std::string_view::npos) break;
    cookies.remove_prefix(end + 1);
  }
  return false;
}

// Requests that only read: everything else changes something.
bool reads_only(const std::string& method) { return method == "GET" || method == "HEAD"; }

}  // namespace

RequestGuard::RequestGuard(std::string token, int port)
    : token_(std::move(token)),
      host_("127.0.0.1:" + std::to_string(port)),
      origin_("http://127.0.0.1:" + std::to_string(port)) {}

std::optional<Refusal> RequestGuard::refusal(const RequestHead& head) const {
  // A name that resolves here by a trick (DNS rebinding) gives another site this address.
  if (head.host != host_) return Refusal{403, "this desktop answers only requests for " + host_};
  if (head.origin && *head.origin != origin_) return Refusal{403, "this desktop answers no other origin's pages"};
  bool in_header = same_secret(head.header_token, token_);
  if (!reads_only(head.method)) {
    if (in_header) return std::nullopt;
    return Refusal{403,
                   std::string("a request that changes anything needs the token in its ") + token_header + " header"};
  }
  if (in_header || same_secret(head.query_token, token_) || cookie_holds(head.cookie, token_)) return std::nullopt;
  return Refusal{403, "this desktop needs its token: open the address `desktop url` prints"};
}

}  // namespace innkeep::desktop
