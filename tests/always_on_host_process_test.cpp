// Always-on cameras through the whole program: snapwatch-host starts the camera service beside
// the plug-in, its pages show the cameras live, its sets take their pictures from the service,
// it starts the service again after a kill -9, and a camera that never answers delays none of
// its answers. The cameras are real servers this test starts; HTTP is spoken over plain sockets
// with a bound on every wait, so that a host that stopped answering fails the test instead of
// hanging it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "common/atomic_file.h"
#include "platform/capture/testing/numbered_stream.h"
#include "platform/capture/testing/stream_servers.h"
#include "platform/host/host_process_for_test.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/secrets.h"

namespace sw::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace cams = capture::testing;
using Steady = std::chrono::steady_clock;

// One HTTP/1.1 connection to the host, read with a bound.
class Http {
 public:
  Http(int port, const std::string& token, const std::string& method, const std::string& path,
       const std::string& body = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      throw std::runtime_error("cannot reach the host");
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          "Authorization: Bearer " + token + "\r\nConnection: close\r\n";
    if (!body.empty())
      request +=
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n";
    request += "\r\n" + body;
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~Http() { ::close(fd_); }

  // Reads until `done(text)` holds, the connection ends, or `bound` has passed; gives whether
  // `done` held.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds bound) {
    const auto end = Steady::now() + bound;
    while (!done(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
      if (left <= 0ms) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return done(text);
      text.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  // The whole answer: its headers and as many bytes as they say (or the chunks up to the last);
  // no value when it did not come in time.
  std::optional<std::pair<int, std::string>> answer(std::chrono::milliseconds bound) {
    readUntil(
        [](const std::string& t) {
          const size_t head = t.find("\r\n\r\n");
          if (head == std::string::npos) return false;
          static const std::regex length("Content-Length: (\\d+)", std::regex::icase);
          std::smatch m;
          const std::string headers = t.substr(0, head);
          if (std::regex_search(headers, m, length)) return t.size() >= head + 4 + std::stoul(m[1]);
          return t.find("\r\n0\r\n\r\n", head) != std::string::npos;
        },
        bound);
    if (text.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    const size_t head = text.find("\r\n\r\n");
    if (head == std::string::npos) return std::nullopt;
    std::string body = text.substr(head + 4);
    // A chunked answer: its chunks joined.
    if (text.substr(0, head).find("Transfer-Encoding: chunked") != std::string::npos) {
      std::string joined;
      size_t at = 0;
      for (;;) {
        const size_t eol = body.find("\r\n", at);
        if (eol == std::string::npos) break;
        const size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
        if (size == 0) break;
        joined += body.substr(eol + 2, size);
        at = eol + 2 + size + 2;
      }
      body = joined;
    }
    return std::make_pair(std::stoi(text.substr(9, 3)), body);
  }
  // The frame numbers of the whole JPEG parts of a live stream so far.
  std::vector<int> frames() const {
    std::vector<int> out;
    static const std::regex part("Content-Length: (\\d+)\r\n(?:[^\r\n]*\r\n)*\r\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), part);
         it != std::sregex_iterator(); ++it) {
      const size_t start = static_cast<size_t>(it->position() + it->length());
      const size_t length = std::stoul((*it)[1]);
      if (start + length > text.size()) break;
      out.push_back(cams::frameNumberOfBytes(text.substr(start, length)).value_or(-1));
    }
    return out;
  }

  std::string text;

 private:
  int fd_ = -1;
};

// The host of a demo home whose porch camera is a real one.
class AlwaysOnHost {
 public:
  AlwaysOnHost()
      : process({"--home", home.path().string(), "--http", "127.0.0.1:0", "--demo-home",
                 "--poll-seconds", "1"},
                HostProcess::Errors::InTheOutput) {
    EXPECT_TRUE(process.readUntil(output, "Plug-in started", kBound)) << output;
    const web::SecretFiles files(home.path());
    const std::string address = web::readSecretFile(files.webAddress).value_or(":0");
    port = std::stoi(address.substr(address.rfind(':') + 1));
    token = web::readSecretFile(files.apiToken).value_or("");
  }
  ~AlwaysOnHost() {
    process.write("quit\n");
    process.readToEnd(output, kBound);
    const auto status = process.waitForExit(kBound);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << output;
    // Nothing of the host's process group is left, the camera service neither.
    EXPECT_EQ(::kill(-process.pid(), 0), -1);
  }

  // The porch camera at `device`; the service finds the change at its next look at the file.
  void porch(const std::string& device, const std::string& more = {}) {
    replaceFileAtomically(home.path() / "config" / "cameras.ini",
                          "[Devices]\nOutside Porch Cam=" + device +
                              "\nInside Hall Cam=synthetic\nOutside Garage Cam=synthetic\n" + more);
  }
  json get(const std::string& path) {
    Http http(port, token, "GET", path);
    const auto answer = http.answer(kBound);
    EXPECT_TRUE(answer) << path << " was not answered";
    if (!answer || answer->first != 200) return json();
    return json::parse(answer->second, nullptr, false);
  }
  json camera(const std::string& name) {
    const json all = get("/api/cameras");
    for (const auto& c : all["cameras"])
      if (c["camera"] == name) return c;
    return json();
  }
  json process_(const std::string& name) {
    const json status = get("/api/status");
    for (const auto& p : status["processes"])
      if (p["name"] == name) return p;
    return json();
  }
  // Looks again at what `done` asks the host, while the host's output comes or every 100 ms,
  // for at most the bound.
  bool until(const std::function<bool()>& done) {
    const auto end = Steady::now() + kBound;
    while (!done()) {
      if (Steady::now() > end) return false;
      process.readUntil(output, "\x01never", 100ms, output.size());
    }
    return true;
  }

  TempHomeForTest home;
  std::string output;
  HostProcess process;
  int port = 0;
  std::string token;
};

TEST(AlwaysOnHost, LivePicturesAndSetsShareTheCamerasOneConnection) {
  cams::NumberedMjpegServer camera;
  camera.start();
  cams::CountingProxy proxy(camera.port());
  AlwaysOnHost host;
  host.porch("url:http://127.0.0.1:" + std::to_string(proxy.port()) + "/cam.mjpg");
  ASSERT_TRUE(host.until([&] { return host.camera("Outside Porch Cam")["state"] == "streaming"; }))
      << host.output;
  EXPECT_EQ(host.process_("snapwatch-cameras")["running"], true);

  // Three viewers of the porch and one of the grid, all at once.
  std::vector<std::unique_ptr<Http>> viewers;
  for (int i = 0; i < 3; ++i)
    viewers.push_back(std::make_unique<Http>(
        host.port, host.token, "GET", "/api/cameras/live?camera=Outside%20Porch%20Cam&fps=10"));
  Http grid(host.port, host.token, "GET", "/api/cameras/grid?fps=5");
  // Two sets meanwhile.
  for (int set = 0; set < 2; ++set) {
    Http take(host.port, host.token, "POST", "/api/pictures",
              R"({"camera":"Outside Porch Cam","count":2,"wait":true})");
    const auto answer = take.answer(2 * kBound);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, 200) << answer->second;
    EXPECT_EQ(json::parse(answer->second)["files"].size(), 2u) << answer->second;
  }
  // Each viewer sees the camera's frames, changing.
  for (auto& v : viewers) {
    ASSERT_TRUE(v->readUntil([&](const std::string&) { return v->frames().size() >= 4; }, kBound));
    const auto numbers = v->frames();
    EXPECT_THAT(v->text, HasSubstr("Content-Type: multipart/x-mixed-replace"));
    EXPECT_LT(numbers.front(), numbers.back());
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), -1), 0);
  }
  ASSERT_TRUE(grid.readUntil(
      [&](const std::string& t) {
        return t.find("X-Camera: Outside%20Porch%20Cam") != std::string::npos;
      },
      kBound));
  EXPECT_EQ(proxy.connections(), 1);
  EXPECT_THAT(host.output, Not(HasSubstr("the camera service is not running")));
}

TEST(AlwaysOnHost, TheServiceKilledDuringASetIsStartedAgain) {
  // An RTSP camera takes more than one client: the capture server can open it itself.
  cams::RtspServer camera;
  camera.start();
  AlwaysOnHost host;
  host.porch("url:" + camera.url());
  ASSERT_TRUE(host.until([&] { return host.camera("Outside Porch Cam")["state"] == "streaming"; }))
      << host.output;
  const int pid = host.process_("snapwatch-cameras")["pid"];
  // A set of five pictures half a second apart; the service goes after its first picture.
  auto set = std::async(std::launch::async, [&] {
    Http take(host.port, host.token, "POST", "/api/pictures",
              R"({"camera":"Outside Porch Cam","count":5,"wait":true})");
    return take.answer(4 * kBound);
  });
  const auto folder = host.home.path() / "html" / "Capture";
  ASSERT_TRUE(host.until([&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().filename().string().rfind("Porch_", 0) == 0) return true;
    return false;
  }));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const auto answer = set.get();
  ASSERT_TRUE(answer) << "the set was not answered\n" << host.output;
  // The set went on with the camera itself (or failed cleanly): it was answered either way.
  EXPECT_TRUE(answer->first == 200 || answer->first == 502) << answer->second;
  ASSERT_TRUE(host.until([&] {
    const json p = host.process_("snapwatch-cameras");
    return p["running"] == true && p["pid"] != pid && p["starts"] == 2;
  })) << host.output;
  ASSERT_TRUE(host.until([&] { return host.camera("Outside Porch Cam")["state"] == "streaming"; }))
      << host.output;
  EXPECT_TRUE(host.process.readUntil(host.output,
                                     "The camera service has ended (ended by signal 9)", kBound))
      << host.output;
}

TEST(AlwaysOnHost, ACameraThatNeverAnswersDelaysNoneOfTheHostsAnswers) {
  // It takes connections and never answers; its connect waits an hour.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  ::listen(silent, 16);
  AlwaysOnHost host;
  host.porch("url:http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/cam.mjpg",
             "[Network]\nConnectTimeoutMs=3600000\n");
  ASSERT_TRUE(host.until([&] { return host.camera("Outside Porch Cam")["state"] == "opening"; }))
      << host.output;

  // While the camera is being opened: the pages, the devices, the status, a change, a live
  // viewer (answered, without a frame) and a set of the camera (it finds no picture and fails).
  Http viewer(host.port, host.token, "GET", "/api/cameras/live?camera=Outside%20Porch%20Cam");
  ASSERT_TRUE(viewer.readUntil(
      [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; }, kBound));
  EXPECT_EQ(viewer.text.rfind("HTTP/1.1 200", 0), 0u);
  Http take(host.port, host.token, "POST", "/api/pictures",
            R"({"camera":"Outside Porch Cam","wait":true})");
  for (const char* path : {"/", "/api/devices", "/api/status", "/api/cameras", "/api/pictures"}) {
    Http http(host.port, host.token, "GET", path);
    const auto answer = http.answer(kBound);
    ASSERT_TRUE(answer) << path << " was not answered";
    EXPECT_EQ(answer->first, 200) << path;
  }
  Http disarm(host.port, host.token, "POST", "/api/devices/C2/disarm");
  ASSERT_TRUE(disarm.answer(kBound));
  const auto set = take.answer(2 * kBound);
  ASSERT_TRUE(set) << "the set was not answered";
  EXPECT_EQ(set->first, 502) << set->second;
  EXPECT_EQ(host.camera("Outside Porch Cam")["state"], "opening");
  ::close(silent);
}

}  // namespace
}  // namespace sw::testing
