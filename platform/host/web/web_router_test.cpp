// The security checks every request passes, through the router: sign-in by session cookie or
// bearer token, the CSRF token of changes, the kind of body, the login's slow-down, the
// session's idle end and the static files' folder.
#include "platform/host/web/web_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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
                 guard.login(r, std::move(reply));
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
    r.host = "127.0.0.1:8080";
    return r;
  }
  // Logs in; gives the cookie header to send back and the CSRF token.
  std::pair<std::string, std::string> login() {
    const auto answer = send(request("POST", "/api/login", R"({"password":"good password"})"));
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::string setCookie;
    for (const auto& [name, value] : answer.headers)
      if (name == "Set-Cookie" && value.starts_with(kSessionCookie)) setCookie = value;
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
  ASSERT_EQ(answer.headers.size(), 2u);  // the session, and this browser's own (see below)
  const auto& [name, cookie] = answer.headers[0];
  EXPECT_EQ(name, "Set-Cookie");
  EXPECT_THAT(cookie, ::testing::StartsWith(kSessionCookie));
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
  // After two (the fixture's count), even the good password waits; another client does not.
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

// Others who share the admin's address (the machine's other users, every client behind the same
// proxy) cannot keep out a browser that has signed in before; it has its own count of tries, and
// a cookie nobody was given counts for nothing.
TEST_F(WebRouterTest, ABrowserThatSignedInBeforeIsNotKeptOutByTheFailuresOfOthers) {
  const auto tryPassword = [&](const std::string& password, const std::string& browser) {
    auto r = request("POST", "/api/login", R"({"password":")" + password + "\"}");
    r.client = "10.0.0.9";
    if (!browser.empty()) r.cookie = std::string(kBrowserCookie) + "=" + browser;
    return send(r);
  };
  const auto first = tryPassword("good password", "");
  ASSERT_EQ(first.status, 200);
  std::string browser;
  for (const auto& [name, value] : first.headers) {
    if (name == "Set-Cookie" && value.starts_with(kBrowserCookie)) {
      browser = cookieValue(value.substr(0, value.find(';')), kBrowserCookie);
      EXPECT_THAT(value, HasSubstr("Path=/api/login; HttpOnly; SameSite=Strict"));
    }
  }
  ASSERT_EQ(browser.size(), 64u);
  EXPECT_FALSE(readSecretFile(files.knownBrowsers)->empty());

  // Someone else at the same address fails until the address waits.
  EXPECT_EQ(tryPassword("guess", "").status, 401);
  EXPECT_EQ(tryPassword("guess", "").status, 401);
  const struct {
    std::string password;
    std::string browser;
    int status;
  } cases[] = {
      {"good password", "", 429},                    // the address waits
      {"good password", std::string(64, 'a'), 429},  // a cookie nobody was given
      {"good password", browser, 200},               // the browser that signed in before
      {"wrong", browser, 401},                       // its own failures count for it ...
      {"wrong", browser, 401},
      {"good password", browser, 429},  // ... and make it wait too
  };
  for (const auto& c : cases)
    EXPECT_EQ(tryPassword(c.password, c.browser).status, c.status)
        << c.password << " " << c.browser.substr(0, 4);
  // Known browsers are kept across starts of the host.
  WebGuard again(clock, files, 30 * 60, {}, ThrottleBounds{.freeFailures = 2, .firstWait = 10});
  WebRouter otherRouter(again, home.path() / "web");
  otherRouter.add("POST", "/api/login", Access::Public,
                  [&again](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
                    again.login(r, std::move(reply));
                  });
  for (int i = 0; i < 3; ++i) {
    auto r = request("POST", "/api/login", R"({"password":"guess"})");
    r.client = "10.0.0.9";
    otherRouter.handle(r, [](WebResponse) {});
  }
  auto r = request("POST", "/api/login", R"({"password":"good password"})");
  r.client = "10.0.0.9";
  r.cookie = std::string(kBrowserCookie) + "=" + browser;
  int status = 0;
  otherRouter.handle(r, [&](WebResponse a) { status = a.status; });
  EXPECT_EQ(status, 200);
}

// A login whose password is being checked answers later; a second one of the same client waits
// for it, and beyond the bound of the work in all the host answers that it is busy.
TEST_F(WebRouterTest, LoginsAreCheckedOffTheLoopAndBoundedInAll) {
  struct QueuedWork final : LoginWork {
    std::vector<std::pair<std::string, Done>> queued;
    std::vector<From> froms;
    bool check(std::string, std::string password, Done done, From from) override {
      froms.push_back(from);
      if (queued.size() >= 3) return false;
      queued.emplace_back(password, std::move(done));
      return true;
    }
    size_t pending() const override { return queued.size(); }
  };
  auto owned = std::make_unique<QueuedWork>();
  QueuedWork& work = *owned;
  WebGuard slow(clock, files, 30 * 60, {}, {}, std::move(owned));
  WebRouter slowRouter(slow, home.path() / "web");
  slowRouter.add("POST", "/api/login", Access::Public,
                 [&slow](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
                   slow.login(r, std::move(reply));
                 });
  std::map<std::string, int> answers;
  const auto login = [&](const std::string& client, const std::string& password) {
    auto r = request("POST", "/api/login", R"({"password":")" + password + "\"}");
    r.client = client;
    answers[client] = 0;
    slowRouter.handle(r, [&answers, client](WebResponse a) { answers[client] = a.status; });
    return answers[client];
  };
  EXPECT_EQ(login("10.0.0.1", "good password"), 0);    // being checked: no answer yet
  EXPECT_EQ(login("10.0.0.1", "good password"), 429);  // one check at a time per client
  EXPECT_EQ(login("10.0.0.2", "wrong"), 0);
  EXPECT_EQ(login("10.0.0.3", "wrong"), 0);
  EXPECT_EQ(login("10.0.0.4", "good password"), 503);  // the work is full
  EXPECT_EQ(work.queued.size(), 3u);
  // The checks end: each client gets its own answer.
  for (auto& [password, done] : work.queued)
    done(password == "good password");
  EXPECT_EQ(answers["10.0.0.1"], 200);
  EXPECT_EQ(answers["10.0.0.2"], 401);
  EXPECT_EQ(answers["10.0.0.3"], 401);
}

TEST_F(WebRouterTest, OnlyTheNamesOfTheWebInterfaceAreAnswered) {
  guard.allowHosts(AllowedHosts("127.0.0.1", {"cams.example.org"}));
  const struct {
    const char* path;
    const char* host;
    int status;
  } cases[] = {
      {"/", "127.0.0.1:8080", 200},
      {"/", "localhost:8080", 200},
      {"/", "cams.example.org", 200},
      {"/", "evil.example:8080", 421},  // a page of another site, its name pointed here
      {"/api/devices", "evil.example:8080", 421},
      {"/api/login", "evil.example", 421},
      {"/", "", 421},
  };
  for (const auto& c : cases) {
    auto r = request(std::string(c.path) == "/api/login" ? "POST" : "GET", c.path,
                     std::string(c.path) == "/api/login" ? R"({"password":"good password"})" : "");
    r.host = c.host;
    r.authorization = "Bearer " + token;
    EXPECT_EQ(send(r).status, c.status) << c.path << " " << c.host;
  }
}

// A stream lasts as long as what signed it in: logout, the idle end and a new admin password
// end a session's streams; a token replaced in its file ends the token's.
TEST_F(WebRouterTest, StreamsEndWithTheirSessionOrToken) {
  std::vector<std::shared_ptr<EventStream>> opened;
  router.add("GET", "/api/stream", Access::SignedIn,
             [&](const WebRequest&, const PathParams&, const Caller&, Reply reply) {
               WebResponse r;
               r.stream = std::make_shared<EventStream>();
               opened.push_back(r.stream);
               reply(std::move(r));
             });
  const auto open = [&](const std::string& cookie, const std::string& bearer) {
    auto r = request("GET", "/api/stream");
    r.cookie = cookie;
    if (!bearer.empty()) r.authorization = "Bearer " + bearer;
    EXPECT_EQ(send(r).status, 200);
    return opened.back();
  };
  const auto [first, firstCsrf] = login();
  const auto [second, secondCsrf] = login();
  auto loggedOut = open(first, "");
  auto idle = open(second, "");
  auto byToken = open("", token);
  EXPECT_EQ(guard.boundStreams(), 3u);

  auto out = request("POST", "/api/logout");
  out.cookie = first;
  guard.logout(out);
  EXPECT_TRUE(loggedOut->closed());
  EXPECT_FALSE(idle->closed());

  clock.advanceSeconds(30 * 60);  // the second session idles out
  guard.sweep();
  EXPECT_TRUE(idle->closed());
  EXPECT_FALSE(byToken->closed());

  newApiToken(files.apiToken);
  guard.sweep();
  EXPECT_TRUE(byToken->closed());

  // A new admin password (`passwd` while the host runs) ends every session and its streams.
  const auto [third, thirdCsrf] = login();
  auto beforeChange = open(third, "");
  writeSecretFile(files.adminPassword, hashPassword("another password"));
  guard.sweep();
  EXPECT_TRUE(beforeChange->closed());
  auto r = request("GET", "/api/devices");
  r.cookie = third;
  EXPECT_EQ(send(r).status, 401);
  EXPECT_THAT(logged, ::testing::Contains(HasSubstr("The admin password has changed")));
}

TEST_F(WebRouterTest, ATokenFileWithoutAWholeTokenSignsNobodyIn) {
  for (const char* kept : {"abc", "", "   "}) {
    writeSecretFile(files.apiToken, kept);
    auto r = request("GET", "/api/devices");
    r.authorization = std::string("Bearer ") + kept;
    EXPECT_EQ(send(r).status, 401) << kept;
  }
}

TEST_F(WebRouterTest, TheIdentityProofShowsTheTokenIsHeldWithoutShowingIt) {
  guard.setAddress("127.0.0.1:8080");
  router.add("GET", "/api/identity", Access::Public,
             [this](const WebRequest& r, const PathParams&, const Caller&, Reply reply) {
               reply(guard.identity(r));
             });
  auto r = request("GET", "/api/identity");
  r.query["challenge"] = "00112233445566778899aabbccddeeff";
  const auto answer = send(r);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(nlohmann::json::parse(answer.body)["proof"],
            identityProof(token, "127.0.0.1:8080", "00112233445566778899aabbccddeeff"));
  EXPECT_THAT(answer.body, ::testing::Not(HasSubstr(token)));
  for (const char* bad : {"", "00", "not hexadecimal at all!", "001122334455667"}) {
    r.query["challenge"] = bad;
    EXPECT_EQ(send(r).status, 400) << bad;
  }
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
