// The security checks every request passes, through the router: sign-in by session cookie or
// bearer token, the CSRF token of changes, the kind of body, the login's slow-down, the
// session's idle end and the static files' folder.
#include "platform/host/web/web_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/host/temp_home_for_test.h"

namespace sw::web {
namespace {

using ::testing::HasSubstr;

class WebRouterTest : public ::testing::Test {
 protected:
  WebRouterTest() {
    writeSecretFile(files.adminPassword, hashPassword("good password"));
    token = ensureApiToken(files.apiToken);
    std::filesystem::create_directories(home.path() / "web");
    std::ofstream(home.path() / "web" / "index.html") << "<h1>home</h1>";
    std::ofstream(home.path() / "secret.txt") << "secret";
    const Handler echo = [](const WebRequest& r, const PathParams& p, const Caller& c,
                            Reply reply) {
      reply(WebResponse::json(
          200, nlohmann::json{{"method", r.method},
                              {"code", p.count("code") ? p.at("code") : ""},
                              {"by", c.by == Caller::By::Token ? "token" : "session"}}
                   .dump()));
    };
    router.add("POST", "/api/login", Access::Public,
               [this](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
                 reply(guard.login(r));
               });
    router.add("GET", "/api/devices", Access::SignedIn, echo);
    router.add("POST", "/api/devices/{code}/on", Access::SignedIn, echo);
  }

  WebResponse send(WebRequest r) {
    WebResponse answer;
    answer.status = 0;
    router.handle(r, [&](WebResponse a) { answer = std::move(a); });
    return answer;
  }
  static WebRequest request(std::string method, std::string path, std::string body = {}) {
    WebRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    if (!r.body.empty()) r.contentType = "application/json";
    r.client = "127.0.0.1";
    return r;
  }
  // Logs in; gives the cookie header to send back and the CSRF token.
  std::pair<std::string, std::string> login() {
    const auto answer = send(request("POST", "/api/login", R"({"password":"good password"})"));
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::string setCookie;
    for (const auto& [name, value] : answer.headers)
      if (name == "Set-Cookie") setCookie = value;
    const std::string id = cookieValue(setCookie.substr(0, setCookie.find(';')), kSessionCookie);
    return {std::string(kSessionCookie) + "=" + id,
            nlohmann::json::parse(answer.body)["csrf"].get<std::string>()};
  }

  TempHomeForTest home;
  ManualClock clock;
  SecretFiles files{home.path()};
  std::string token;
  std::vector<std::string> logged;
  WebGuard guard{clock, files, 30 * 60, [this](const std::string& m) { logged.push_back(m); },
                 ThrottleBounds{.freeFailures = 2, .firstWait = 10}};
  WebRouter router{guard, home.path() / "web"};
};

TEST_F(WebRouterTest, TheTokenSignsInAndAWrongOrMissingOneIsRefused) {
  const struct {
    std::string authorization;
    int status;
  } cases[] = {
      {"", 401},
      {"Bearer " + token, 200},
      {"Bearer " + token.substr(1), 401},
      {"Bearer " + token + "0", 401},
      {"Bearer ", 401},
      {"Basic " + token, 401},
      {"bearer " + token, 401},
  };
  for (const auto& c : cases) {
    auto r = request("GET", "/api/devices");
    r.authorization = c.authorization;
    const auto answer = send(r);
    EXPECT_EQ(answer.status, c.status) << c.authorization;
    if (c.status == 401) {
      EXPECT_THAT(answer.headers, ::testing::Contains(std::pair<std::string, std::string>(
                                      "WWW-Authenticate", "Bearer")));
    }
  }
  // A change signed in by the token needs no CSRF token: no browser sends it by itself.
  auto change = request("POST", "/api/devices/A1/on");
  change.authorization = "Bearer " + token;
  EXPECT_EQ(send(change).status, 200);
}

TEST_F(WebRouterTest, ASessionCookieWithItsFlagsAndACsrfTokenForEveryChange) {
  const auto answer = send(request("POST", "/api/login", R"({"password":"good password"})"));
  ASSERT_EQ(answer.status, 200);
  ASSERT_EQ(answer.headers.size(), 1u);
  const auto& [name, cookie] = answer.headers[0];
  EXPECT_EQ(name, "Set-Cookie");
  EXPECT_THAT(cookie, HasSubstr("; HttpOnly"));
  EXPECT_THAT(cookie, HasSubstr("; SameSite=Strict"));
  EXPECT_THAT(cookie, HasSubstr("; Path=/"));
  EXPECT_EQ(cookie.find("=") + 1 + 64, cookie.find(';'));  // 256 bits, in hexadecimal
  EXPECT_THAT(logged.back(), HasSubstr("Web login of the admin"));
  for (const auto& line : logged)
    EXPECT_THAT(line, ::testing::Not(HasSubstr("good password")));

  const auto [cookieHeader, csrf] = login();
  const struct {
    const char* method;
    const char* path;
    const char* csrf;  // "" none, "good", "bad"
    const char* contentType;
    const char* body;
    int status;
  } cases[] = {
      {"GET", "/api/devices", "", "", "", 200},
      {"HEAD", "/api/devices", "", "", "", 200},
      {"POST", "/api/devices/A1/on", "good", "", "", 200},
      {"POST", "/api/devices/A1/on", "good", "application/json; charset=utf-8", "{}", 200},
      {"POST", "/api/devices/A1/on", "", "", "", 403},
      {"POST", "/api/devices/A1/on", "bad", "", "", 403},
      {"POST", "/api/devices/A1/on", "good", "application/x-www-form-urlencoded", "a=1", 415},
      {"POST", "/api/devices/A1/on", "good", "text/plain", "{}", 415},
      {"DELETE", "/api/devices", "good", "", "", 405},
      {"GET", "/api/nothing", "", "", "", 404},
  };
  for (const auto& c : cases) {
    auto r = request(c.method, c.path, c.body);
    r.contentType = c.contentType;
    r.cookie = "other=1; " + cookieHeader;
    r.csrfToken = std::string(c.csrf) == "good" ? csrf : std::string(c.csrf) == "bad" ? "0" : "";
    EXPECT_EQ(send(r).status, c.status) << c.method << " " << c.path << " " << c.csrf;
  }
  // Another session's token is no good.
  const auto [otherCookie, otherCsrf] = login();
  auto r = request("POST", "/api/devices/A1/on");
  r.cookie = cookieHeader;
  r.csrfToken = otherCsrf;
  EXPECT_EQ(send(r).status, 403);
}

TEST_F(WebRouterTest, ASessionEndsAfterItsIdleTimeAndAtLogout) {
  const auto [cookieHeader, csrf] = login();
  auto r = request("GET", "/api/devices");
  r.cookie = cookieHeader;
  clock.advanceSeconds(29 * 60);
  EXPECT_EQ(send(r).status, 200);  // used: its idle time starts again
  clock.advanceSeconds(29 * 60);
  EXPECT_EQ(send(r).status, 200);
  clock.advanceSeconds(30 * 60);
  EXPECT_EQ(send(r).status, 401);

  const auto [again, againCsrf] = login();
  r.cookie = again;
  EXPECT_EQ(send(r).status, 200);
  auto out = request("POST", "/api/logout");
  out.cookie = again;
  EXPECT_THAT(guard.logout(out).headers[0].second, HasSubstr("Max-Age=0"));
  EXPECT_EQ(send(r).status, 401);
}

TEST_F(WebRouterTest, FailedLoginsSlowTheClientDown) {
  const auto tryPassword = [&](const char* password, const char* client) {
    auto r = request("POST", "/api/login", std::string(R"({"password":")") + password + "\"}");
    r.client = client;
    return send(r);
  };
  EXPECT_EQ(tryPassword("wrong", "10.0.0.9").status, 401);
  EXPECT_EQ(tryPassword("wrong", "10.0.0.9").status, 401);
  EXPECT_EQ(tryPassword("wrong", "10.0.0.9").status, 401);
  // Now even the good password waits; another client does not.
  const auto slowed = tryPassword("good password", "10.0.0.9");
  EXPECT_EQ(slowed.status, 429);
  EXPECT_THAT(slowed.headers,
              ::testing::Contains(std::pair<std::string, std::string>("Retry-After", "10")));
  EXPECT_EQ(tryPassword("good password", "10.0.0.8").status, 200);
  clock.advanceSeconds(10);
  EXPECT_EQ(tryPassword("good password", "10.0.0.9").status, 200);
  EXPECT_THAT(logged, ::testing::Contains(HasSubstr("Web login refused (wrong password) for the "
                                                    "client 10.0.0.9")));
  // Malformed logins are refused without counting as tries.
  for (const char* body : {"", "{", R"({"password":1})", R"(["x"])"})
    EXPECT_EQ(send(request("POST", "/api/login", body)).status, 400) << body;
}

TEST_F(WebRouterTest, StaticFilesComeFromTheFrontEndsFolderOnly) {
  const auto index = send(request("GET", "/"));
  EXPECT_EQ(index.status, 200);
  ASSERT_TRUE(index.file.has_value());
  EXPECT_EQ(*index.file, std::filesystem::canonical(home.path() / "web" / "index.html"));
  EXPECT_EQ(index.contentType, "text/html; charset=utf-8");
  for (const char* path : {"/../secret.txt", "/missing.html", "/web/../../secret.txt"})
    EXPECT_EQ(send(request("GET", path)).status, 404) << path;
  EXPECT_EQ(send(request("POST", "/index.html")).status, 405);
}

}  // namespace
}  // namespace sw::web
