#pragma once
// Which requests the desktop answers. The page lives on 127.0.0.1, where every other local
// program (and every other user's server) is the same site to a browser, so the SameSite
// cookie proves nothing on its own: a request must name the desktop's own address as its Host
// (and its Origin, when it has one), carry the token, and, when it changes anything, carry it
// in a header that no form and no page of another origin can send.
#include <optional>
#include <string>

namespace innkeep::desktop {

// What the guard looks at in a request.
struct RequestHead {
  std::string method;
  std::string path;
  std::string query_token;  // the "token" query parameter
  std::optional<std::string> host, origin;
  std::string cookie, header_token;
};

struct Refusal {
  int status;
  std::string message;
};

// The header a script sends the token in.
constexpr const char* token_header = "X-Desktop-Token";
// The cookie the page's own requests carry the token in.
constexpr const char* token_cookie = "innkeep_desktop_token";

class RequestGuard {
 public:
  RequestGuard(std::string token, int port);
  // Why the request must not be answered, or nothing when it may be.
  std::optional<Refusal> refusal(const RequestHead& head) const;
  const std::string& token() const { return token_; }

 private:
  const std::string token_;
  const std::string host_;
  const std::string origin_;
};

}  // namespace innkeep::desktop
