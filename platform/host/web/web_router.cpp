/*
 * Matches each request against the routes in the order they were added, after first checking the
 * host name. It then applies the sign-in, CSRF and body-type checks before calling the route's
 * handler. A miss outside /api becomes a static file under webRoot_. Route patterns and request
 * paths are split the same way by segments, so empty segments never count. Each "{name}" part
 * collects the segment it meets into PathParams.
 */
#include "platform/host/web/web_router.h"

#include "platform/host/web/file_under_root.h"

namespace sw::web {
namespace {

// Splits on '/' and drops empty pieces: "/api//devices/" gives {"api","devices"}, so a doubled or
// trailing slash matches the same route as the path without it.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const size_t end = path.find('/');
    if (end != 0) out.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

// A name is needed between the braces: "{}" is a literal part that only matches the text "{}".
bool isParam(const std::string& part) {
  return part.size() > 2 && part.front() == '{' && part.back() == '}';
}

// Only the media type before any ';' parameters is compared, with trailing spaces trimmed:
// "application/json; charset=utf-8" passes, "text/plain" does not.
bool isJson(std::string_view contentType) {
  const size_t end = contentType.find(';');
  std::string_view type = contentType.substr(0, end);
  while (!type.empty() && type.back() == ' ')
    type.remove_suffix(1);
  return equalsIgnoreCase(type, "application/json");
}

}  // namespace

WebRouter::WebRouter(WebGuard& guard, std::filesystem::path webRoot)
    : guard_(guard), webRoot_(std::move(webRoot)) {}

void WebRouter::add(std::string method, std::string pattern, Access access, Handler handler) {
  routes_.push_back({std::move(method), segments(pattern), access, std::move(handler)});
}

void WebRouter::handle(const WebRequest& request, const Reply& reply) {
  // A page of another site whose name points here (DNS rebinding) gets nothing, not even the
  // front end's files.
  if (!guard_.hostAllowed(request)) {
    reply(WebResponse::error(421, "The request is not sent to a name of this web interface"));
    return;
  }
  const auto parts = segments(request.path);
  const bool api = !parts.empty() && parts[0] == "api";
  const Route* found = nullptr;
  bool pathKnown = false;
  PathParams params;
  // The first route, in the order of add, whose path and method both match is taken. A path match
  // with another method only sets pathKnown, which turns a miss under /api into 405 rather than
  // 404.
  for (const auto& route : routes_) {
    if (route.parts.size() != parts.size()) continue;
    PathParams candidate;
    bool match = true;
    for (size_t i = 0; i < parts.size() && match; ++i) {
      if (isParam(route.parts[i]))
        candidate[route.parts[i].substr(1, route.parts[i].size() - 2)] = parts[i];
      else
        match = route.parts[i] == parts[i];
    }
    if (!match) continue;
    pathKnown = true;
    // HEAD is answered as GET; the server sends no body for it.
    if (route.method == request.method || (route.method == "GET" && request.method == "HEAD")) {
      found = &route;
      // Params are kept only from the route that is taken, never from path matches of other
      // methods.
      params = std::move(candidate);
      break;
    }
  }
  // Outside /api a miss falls to static files, even when a non-API route matched the path under
  // another method.
  if (!found) {
    if (api) {
      reply(pathKnown ? WebResponse::error(405, "Method not allowed")
                      : WebResponse::error(404, "No such API path"));
      return;
    }
    serveFile(request, reply);
    return;
  }
  // Public routes reach their handler with a default Caller.
  Caller caller;
  if (found->access == Access::SignedIn) {
    auto signedIn = guard_.signedIn(request);
    if (!signedIn) {
      auto r = WebResponse::error(401, "Sign in first, or send the API token");
      r.headers.push_back({"WWW-Authenticate", "Bearer"});
      reply(std::move(r));
      return;
    }
    caller = std::move(*signedIn);
    if (!WebGuard::csrfPasses(request, caller)) {
      reply(WebResponse::error(403, "The request lacks its CSRF token"));
      return;
    }
  }
  // A change carries JSON or nothing: a form of another site cannot post here.
  if (WebGuard::changesState(request) && !request.body.empty() && !isJson(request.contentType)) {
    reply(WebResponse::error(415, "Send the body as application/json"));
    return;
  }
  // Only signed-in routes get the wrapper. It copies caller and reply by value so that the handler
  // may answer after handle has returned.
  if (found->access == Access::SignedIn) {
    // A stream lasts no longer than what signed it in.
    found->handler(request, params, caller, [this, caller, reply](WebResponse r) {
      if (r.stream) guard_.bindStream(caller, r.stream);
      reply(std::move(r));
    });
    return;
  }
  found->handler(request, params, caller, reply);
}

void WebRouter::serveFile(const WebRequest& request, const Reply& reply) const {
  if (request.method != "GET" && request.method != "HEAD") {
    reply(WebResponse::error(405, "Method not allowed"));
    return;
  }
  std::string path = request.path;
  // A folder path gets its index: "/" serves "/index.html".
  if (path.empty() || path.back() == '/') path += "index.html";
  auto file = fileUnderRoot(webRoot_, path);
  // fileUnderRoot decides whether the path stays under webRoot_. Anything it refuses, such as
  // "/../secret.txt", is answered 404 as plain text rather than in the API's error format.
  if (!file) {
    WebResponse r;
    r.status = 404;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "Not found\n";
    reply(std::move(r));
    return;
  }
  WebResponse r;
  r.contentType = contentTypeOf(*file);
  // Only the path is set here; the server reads the file's bytes when it sends the answer, and
  // cacheable asks the browser to revalidate rather than to keep nothing.
  r.file = file->string();
  r.cacheable = true;
  reply(std::move(r));
}

}  // namespace sw::web
