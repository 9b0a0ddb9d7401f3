// The one dispatch of every request of the web interface and the API: the route it takes, the
// sign-in check, the CSRF check and the body's kind, in that order, then the handler; anything
// that is no API route is a static file of the front end's folder.
//
//   WebRouter router(guard, webRoot);
//   router.add("GET", "/api/devices/{code}", Access::SignedIn, handler);
//   router.handle(std::move(request), reply);
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host/web/web_guard.h"
#include "platform/host/web/web_message.h"

namespace sw::web {

enum class Access {
  Public,    // the login, the API's description
  SignedIn,  // everything else
};

// The path's {name} parts, by name.
using PathParams = std::map<std::string, std::string>;
using Handler =
    std::function<void(const WebRequest&, const PathParams&, const Caller&, Reply reply)>;

class WebRouter {
 public:
  WebRouter(WebGuard& guard, std::filesystem::path webRoot);

  // `pattern`: "/api/devices/{code}/{command}"; a {name} part matches one non-empty segment.
  void add(std::string method, std::string pattern, Access access, Handler handler);
  void handle(const WebRequest& request, const Reply& reply);

 private:
  struct Route {
    std::string method;
    std::vector<std::string> parts;
    Access access;
    Handler handler;
  };
  void serveFile(const WebRequest& request, const Reply& reply) const;

  WebGuard& guard_;
  std::filesystem::path webRoot_;
  std::vector<Route> routes_;
};

}  // namespace sw::web
