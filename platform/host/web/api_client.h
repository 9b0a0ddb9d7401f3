// A small client of the host's API, for `snapwatch-host ctl` and the tests: one request at a
// time on a KJ event loop of its own (so not in a process that runs the broker's loop).
//
//   ApiClient client("127.0.0.1:8080");
//   auto r = client.request("POST", "/api/motion", R"({"sensor":"Hall Motion"})",
//                           {{"Authorization", "Bearer " + token}});
//   if (r.status != 200) ...
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sw::web {

struct ApiResponse {
  int status = 0;
  std::string body;
  // Response headers, names in lower case; a repeated one keeps each value.
  std::multimap<std::string, std::string> headers;
  std::string header(const std::string& lowerCaseName) const;
};

class ApiClient {
 public:
  // `address`: "127.0.0.1:8080" as the host writes it in its home. Each request, from the
  // connection to the end of its answer, takes at most `bound`; a stream may be silent that long.
  explicit ApiClient(std::string address,
                     std::chrono::milliseconds bound = std::chrono::minutes(5));
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Sends a request and reads the whole answer; a body is sent as application/json. Raises
  // std::runtime_error when the host cannot be reached or does not answer within the bound
  // (`bound` instead of the client's, when given).
  ApiResponse request(std::string_view method, std::string_view path, std::string_view body = {},
                      const Headers& headers = {},
                      std::optional<std::chrono::milliseconds> bound = std::nullopt);
  // Sends a GET and hands each piece of the answer's body to `chunk` as it comes, until the
  // answer ends, `chunk` gives false or nothing has come for the bound. Gives the status.
  int stream(std::string_view path, const Headers& headers,
             const std::function<bool(std::string_view)>& chunk);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sw::web
