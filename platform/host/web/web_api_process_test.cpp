// The host's API through the running program: snapwatch-host with the real plug-in, on a free
// port of the loopback address, reached by HTTP as a script or `ctl` reaches it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/atomic_file.h"
#include "platform/host/host_process_for_test.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/api_client.h"
#include "platform/host/web/secrets.h"
#include "platform/host/web/web_server.h"

namespace sw::web {
namespace {

using nlohmann::json;
using sw::testing::HostProcess;
using sw::testing::kBound;
using ::testing::HasSubstr;
using ::testing::Not;

// The host's command line, run under a limit of open files when one is given (as systemd sets
// one), through prlimit.
std::vector<std::string> hostCommand(const std::filesystem::path& home, int descriptors) {
  std::vector<std::string> args{"--home",      home.string(),    "--http", "127.0.0.1:0",
                                "--demo-home", "--poll-seconds", "1"};
  if (descriptors > 0)
    args.insert(args.begin(),
                {"--nofile=" + std::to_string(descriptors) + ":" + std::to_string(descriptors),
                 "--", HOST_PROGRAM});
  return args;
}

// The host of a demo home, up with its plug-in and its web interface.
class RunningHost {
 public:
  explicit RunningHost(int descriptors = 0)
      : process(hostCommand(home.path(), descriptors), HostProcess::Errors::Apart,
                descriptors > 0 ? "/usr/bin/prlimit" : HOST_PROGRAM) {
    EXPECT_TRUE(process.started());
    EXPECT_TRUE(process.readUntil(output, "Plug-in started", kBound)) << output;
    std::smatch found;
    EXPECT_TRUE(std::regex_search(output, found, std::regex("Admin password[^:]*: (\\S+)")))
        << output;
    password = found[1];
    const SecretFiles files(home.path());
    address = readSecretFile(files.webAddress).value_or("");
    token = readSecretFile(files.apiToken).value_or("");
    client = std::make_unique<ApiClient>(address);
  }
  ~RunningHost() {
    process.write("quit\n");
    process.readToEnd(output, kBound);
    const auto status = process.waitForExit(kBound);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
  }

  ApiResponse withToken(std::string_view method, std::string_view path,
                        std::string_view body = {}) {
    return client->request(method, path, body, {{"Authorization", "Bearer " + token}});
  }
  // The host's programs beside it: the capture chain runs only when both servers are built.
  bool captureChain() const {
    return output.find("Registered Grabworks") != std::string::npos &&
           output.find("Registered Annotex") != std::string::npos;
  }

  TempHomeForTest home;
  std::string output;
  HostProcess process;
  std::string password, address, token;
  std::unique_ptr<ApiClient> client;
};

// `ctl` with the home of `host`; gives the exit status, standard output and error.
struct CtlRun {
  int status = -1;
  std::string out;
};
CtlRun ctl(const std::filesystem::path& home, std::vector<std::string> args) {
  args.insert(args.begin(), {"ctl", "--home", home.string()});
  HostProcess run(args, HostProcess::Errors::InTheOutput);
  CtlRun result;
  run.closeInput();
  run.readToEnd(result.out, kBound);
  const auto status = run.waitForExit(kBound);
  if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  return result;
}

TEST(WebApiProcess, NoTokenOrAWrongOneIsRefused) {
  RunningHost host;
  const std::string wrong = std::string(host.token.size(), host.token[0] == 'a' ? 'b' : 'a');
  const struct {
    const char* method;
    const char* path;
    const char* body;
  } requests[] = {
      {"GET", "/api/devices", ""},
      {"GET", "/api/status", ""},
      {"GET", "/api/log?since=0", ""},
      {"GET", "/api/pictures", ""},
      {"GET", "/api/menus", ""},
      {"POST", "/api/motion", R"({"sensor":"Outside Porch Motion"})"},
      {"POST", "/api/call", R"({"member":"CaptureStatus"})"},
      {"POST", "/api/devices/C1/disarm", ""},
      {"POST", "/api/pictures", R"({"camera":"Outside Porch Cam"})"},
  };
  for (const auto& r : requests) {
    for (const std::string& authorization : std::vector<std::string>{
             "", "Bearer " + wrong, "Bearer " + host.token.substr(0, 32), "Bearer"}) {
      ApiClient::Headers headers;
      if (!authorization.empty()) headers.push_back({"Authorization", authorization});
      const auto answer = host.client->request(r.method, r.path, r.body, headers);
      EXPECT_EQ(answer.status, 401) << r.method << " " << r.path << " " << authorization;
    }
  }
  // Nothing of that reached the plug-in or the devices.
  const auto devices = json::parse(host.withToken("GET", "/api/devices").body);
  for (const auto& d : devices) {
    if (d["code"] == "C1") {
      EXPECT_EQ(d["value"], 1);
    }
  }
  EXPECT_THAT(host.output, Not(HasSubstr("Check_Motion")));
  EXPECT_EQ(host.withToken("GET", "/api/status").status, 200);
}

TEST(WebApiProcess, TheSessionCookieHasItsFlagsAndAChangeWithoutItsCsrfTokenIsRefused) {
  RunningHost host;
  const auto login =
      host.client->request("POST", "/api/login", json{{"password", host.password}}.dump());
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string setCookie = login.header("set-cookie");
  EXPECT_THAT(setCookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(setCookie, HasSubstr("SameSite=Strict"));
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  const std::string csrf = json::parse(login.body)["csrf"];
  const auto value = [&](const char* code) {
    for (const auto& d : json::parse(host.withToken("GET", "/api/devices").body))
      if (d["code"] == code) return d["value"].get<int>();
    return -1;
  };

  EXPECT_EQ(host.client->request("GET", "/api/devices", {}, {{"Cookie", cookie}}).status, 200);
  for (const std::string& token : {std::string(), std::string("0"), csrf.substr(1)}) {
    ApiClient::Headers headers{{"Cookie", cookie}};
    if (!token.empty()) headers.push_back({"X-CSRF-Token", token});
    EXPECT_EQ(host.client->request("POST", "/api/devices/C1/disarm", {}, headers).status, 403);
  }
  EXPECT_EQ(value("C1"), 1);
  EXPECT_EQ(host.client
                ->request("POST", "/api/devices/C1/disarm", {},
                          {{"Cookie", cookie}, {"X-CSRF-Token", csrf}})
                .status,
            200);
  EXPECT_EQ(value("C1"), 0);

  // Neither the password, the token nor the session reached the log.
  const std::string log = readWholeFile(host.home.path() / "logs" / "snapwatch-host.log").value();
  EXPECT_THAT(log, HasSubstr("Web login of the admin"));
  for (const std::string& secret :
       {host.password, host.token, csrf, cookie.substr(cookie.find('=') + 1)})
    EXPECT_THAT(log, Not(HasSubstr(secret)));
}

TEST(WebApiProcess, CallReachesAPluginMemberAndAnswersItsResultAndItsError) {
  RunningHost host;
  // A picture the plug-in refuses for its name, in a folder a call may read; and where a
  // thumbnail may be written.
  const auto named = host.home.path() / "html" / "Capture" / "bad.jpg";
  std::filesystem::create_directories(named.parent_path());
  replaceFileAtomically(named, "jpeg");
  const auto thumbs = host.home.path() / "data" / "thumbs";
  std::filesystem::create_directories(thumbs);
  const std::string makeThumb =
      json{{"member", "MakeThumb"},
           {"args", {named.string(), (thumbs / "t.jpg").string(), 0, 3, 6, 8}}}
          .dump();
  const struct {
    const char* body;
    int status;
    const char* answer;  // a part of the JSON answer
  } cases[] = {
      {R"({"member":"Version"})", 200, R"("result":"2.0.10")"},
      {R"({"member":"capturestatus"})", 200, R"("result":0)"},
      {R"({"member":"name"})", 200, R"("result":"Snapwatch")"},
      {R"({"member":"NoSuchMember"})", 422, R"("number":438)"},
      {R"({"member":"SwitchCamera"})", 422, R"("number":449)"},
      {makeThumb.c_str(), 200, R"("result":0)"},
      // Files outside the home's picture and thumbnail folders are not the plug-in's to touch.
      {R"({"member":"MakeThumb","args":["bad","x",0,3,6,8]})", 400, "thumbnail folders"},
      {R"({"member":"Version","args":[{"a":1}]})", 400, "error"},
      {R"({"args":[]})", 400, "error"},
      {R"(not json)", 400, "error"},
  };
  for (const auto& c : cases) {
    const auto answer = host.withToken("POST", "/api/call", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    EXPECT_THAT(answer.body, HasSubstr(c.answer)) << c.body;
  }
  // MakeThumb's failure is the plug-in's own report: the name is refused once the annotation
  // server runs.
  EXPECT_TRUE(host.process.readUntil(
      host.output,
      host.captureChain() ? "Make_Thumb - File name '" + named.string() + "' is invalid"
                          : std::string("error occured in the MakeThumb()"),
      kBound))
      << host.output;

  const auto version = ctl(host.home.path(), {"call", "Version"});
  EXPECT_EQ(version.status, 0) << version.out;
  EXPECT_THAT(version.out, HasSubstr("2.0.10"));
  const auto failing = ctl(host.home.path(), {"call", "NoSuchMember"});
  EXPECT_EQ(failing.status, 1) << failing.out;
  EXPECT_THAT(failing.out, HasSubstr("error 438"));
}

TEST(WebApiProcess, CtlListsDevicesReportsMotionAndFailsWithoutAHost) {
  TempHomeForTest nowhere;
  const auto none = ctl(nowhere.path(), {"devices"});
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, HasSubstr("is not running"));
  EXPECT_EQ(ctl(nowhere.path(), {"frobnicate"}).status, 2);

  RunningHost host;
  const auto devices = ctl(host.home.path(), {"devices"});
  EXPECT_EQ(devices.status, 0) << devices.out;
  EXPECT_THAT(devices.out, HasSubstr("Snapwatch Main Alarm"));
  EXPECT_THAT(devices.out, HasSubstr("1 (Armed)"));
  const auto motion = ctl(host.home.path(), {"motion", "Outside", "Porch", "Motion"});
  EXPECT_EQ(motion.status, 0) << motion.out;
  EXPECT_TRUE(host.process.readUntil(
      host.output, "Request to take picture using camera Outside Porch Cam", kBound))
      << host.output;
  const auto nobody = ctl(host.home.path(), {"motion", "Outside", "Porch", "Motoin"});
  EXPECT_EQ(nobody.status, 1) << nobody.out;
  EXPECT_THAT(nobody.out, HasSubstr("No device is named Outside Porch Motoin"));
  const auto log = ctl(host.home.path(), {"log", "--level", "1"});
  EXPECT_EQ(log.status, 0);
  EXPECT_THAT(log.out, HasSubstr("Request to take picture using camera Outside Porch Cam"));
}

TEST(WebApiProcess, RequestsAreBoundedAndPathsStayInTheirFolder) {
  RunningHost host;
  const std::string big = "{\"member\":\"" + std::string(kMaxRequestBody, 'x') + "\"}";
  EXPECT_EQ(host.withToken("POST", "/api/call", big).status, 413);
  EXPECT_EQ(host.withToken("POST", "/api/call", R"({"member":"name"})").status, 200);
  for (const char* path :
       {"/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2fdata/api-token",
        "/api/pictures/image?camera=Outside%20Porch%20Cam&file=..%2f..%2fdata%2fapi-token"}) {
    const auto answer = host.withToken("GET", path);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_THAT(answer.body, Not(HasSubstr(host.token))) << path;
  }
  EXPECT_EQ(host.client->request("GET", "/").status, 200);
  EXPECT_EQ(host.client->request("GET", "/api/openapi.json").status, 200);
  EXPECT_TRUE(json::parse(host.client->request("GET", "/api/openapi.json").body).contains("paths"));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kUnderSanitizer = false;
#endif

// A connection that has sent a login's headers and one byte of its body, and holds it open.
int halfALogin(const std::string& address) {
  const size_t colon = address.rfind(':');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &to.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request =
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 50\r\n\r\n{";
    (void)!::write(fd, request.data(), request.size());
  }
  return fd;
}

// Far fewer descriptors than systemd's soft limit: more connections than the host has
// descriptors, each holding a login open, are taken, refused or kept waiting while the web
// server goes on listening; once they are gone a request is answered again.
TEST(WebApiProcess, MoreConnectionsThanDescriptorsLeaveTheServerListening) {
  // The sanitizers' own checks open a pipe each time they look at memory: in a process that has
  // no descriptor left they report objects as broken that are not. The accept loop's retries
  // are tested without them (accept_loop_test.cpp).
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizers need descriptors this test takes away";
  RunningHost host(24);
  std::vector<int> flood;
  for (int i = 0; i < 60; ++i)
    flood.push_back(halfALogin(host.address));
  EXPECT_TRUE(host.process.readUntil(host.output, "cannot accept a connection", kBound))
      << host.output;
  for (int fd : flood)
    ::close(fd);
  const auto answer =
      host.client->request("GET", "/api/status", {}, {{"Authorization", "Bearer " + host.token}},
                           std::chrono::duration_cast<std::chrono::milliseconds>(kBound));
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_THAT(host.output, Not(HasSubstr("stopped listening")));
}

TEST(WebApiProcess, TakingAPictureAndWaitingAnswersTheFilesOnDisk) {
  RunningHost host;
  if (!host.captureChain()) GTEST_SKIP() << "the capture and annotation servers are not built yet";
  const auto answer = host.withToken("POST", "/api/pictures",
                                     R"({"camera":"Outside Porch Cam","count":2,"wait":true})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto set = json::parse(answer.body);
  ASSERT_EQ(set["files"].size(), 2u) << answer.body;
  for (const auto& f : set["files"]) {
    const std::filesystem::path path = f["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), host.home.path() / "html" / "Capture");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(std::filesystem::file_size(path), f["bytes"].get<uint64_t>());
  }
  EXPECT_GT(set["latencyMs"].get<double>(), 0);
  EXPECT_LE(set["firstImageMs"].get<double>(), set["latencyMs"].get<double>());
  // A second set while none runs; the status page shows both.
  EXPECT_EQ(
      host.withToken("POST", "/api/pictures", R"({"camera":"Inside Hall Cam","wait":true})").status,
      200);
  EXPECT_EQ(json::parse(host.withToken("GET", "/api/status").body)["sets"].size(), 2u);
}

}  // namespace
}  // namespace sw::web
