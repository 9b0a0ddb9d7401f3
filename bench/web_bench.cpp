// The host's web interface and API, with the real snapwatch-host on a free loopback port.
//
//   web_bench pictures [N]   the pictures page of a camera with N images (10,000) in its folder:
//                            the server's time for the first page (the listing read cold, then
//                            kept), in process and through HTTP, and thumbnails made once
//   web_bench take [N]       N take-picture calls with waiting (20): the API's overhead over the
//                            set itself, from the request to the last file written. Needs the
//                            capture and annotation servers built beside the host.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/atomic_file.h"
#include "common/profile_file.h"
#include "platform/host/demo_home.h"
#include "platform/host/device_store.h"
#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/api_client.h"
#include "platform/host/web/pictures.h"
#include "platform/host/web/secrets.h"

extern char** environ;

namespace {

using namespace sw;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This process's CPU time: what the work costs, apart from waiting for a core on a busy machine.
double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// snapwatch-host in a home of the benchmark, ended by its id.
class Host {
 public:
  explicit Host(const std::filesystem::path& home) : home_(home) {
    std::string program = HOST_PROGRAM, homeText = home.string();
    std::vector<std::string> args = {program,       "--home",      homeText,         "--http",
                                     "127.0.0.1:0", "--demo-home", "--poll-seconds", "5"};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its console reads an empty pipe (it keeps running); its output goes to a file.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    input_ = fds[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string log = (home / "host-output.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // Up once it has written its address and started the plug-in (bounded).
    const auto start = Clock::now();
    while (msSince(start) < 30000) {
      const auto output = readWholeFile(log).value_or("");
      if (output.find("Plug-in started") != std::string::npos &&
          std::filesystem::exists(web::SecretFiles(home).webAddress))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const web::SecretFiles files(home);
    address_ = web::readSecretFile(files.webAddress).value_or("");
    token_ = web::readSecretFile(files.apiToken).value_or("");
    if (address_.empty()) throw std::runtime_error("the host did not come up: " + log);
    client_ = std::make_unique<web::ApiClient>(address_);
  }
  ~Host() {
    const std::string quit = "quit\n";
    [[maybe_unused]] auto n = ::write(input_, quit.data(), quit.size());
    ::close(input_);
    int status = 0;
    for (int i = 0; i < 600 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  web::ApiResponse get(const std::string& path) {
    return client_->request("GET", path, {}, {{"Authorization", "Bearer " + token_}});
  }
  web::ApiResponse post(const std::string& path, const json& body) {
    return client_->request("POST", path, body.dump(), {{"Authorization", "Bearer " + token_}});
  }
  bool output(std::string_view text) const {
    return readWholeFile(home_ / "host-output.txt").value_or("").find(text) != std::string::npos;
  }

 private:
  std::filesystem::path home_;
  pid_t pid_ = 0;
  int input_ = -1;
  std::string address_, token_;
  std::unique_ptr<web::ApiClient> client_;
};

int pictures(size_t count) {
  TempHomeForTest home;
  const auto folder = home.path() / "html" / "Capture";
  std::filesystem::create_directories(folder);
  // One JPEG, linked under N picture names of the porch camera, a second apart.
  const auto sample = std::filesystem::path(SAMPLE_JPEG);
  std::filesystem::copy_file(sample, home.path() / "sample.jpg");
  for (size_t i = 0; i < count; ++i) {
    const size_t s = i % 60, m = (i / 60) % 60, h = (i / 3600) % 24, d = 1 + i / 86400;
    char name[64];
    std::snprintf(name, sizeof name, "Porch_2026-01-%02zu_%02zu-%02zu-%02zu.jpg", d, h, m, s);
    std::filesystem::create_hard_link(home.path() / "sample.jpg", folder / name);
  }
  std::printf("pictures: %zu images of Outside Porch Cam in %s\n", count, folder.c_str());

  // The server's own work for the first page: the listing and the page, in process.
  {
    std::filesystem::create_directories(home.path() / "config");
    ProfileFile settings(home.path() / "config" / "hspi_Snapwatch.ini");
    settings.write("Settings", "CameraDeviceType", "Camera");
    settings.write("CameraSettings", "Outside Porch Cam",
                   "1~4~160~110~128~128~" + folder.string() + "/~Porch~0~50~1~8~0");
    DeviceRecord camera;
    camera.location = "Outside";
    camera.name = "Porch Cam";
    camera.devTypeString = "Camera";
    web::PictureLibrary library(home.path());
    const auto porch = *library.camera({camera}, "Outside Porch Cam");
    auto start = Clock::now();
    const double cpuStart = cpuMs();
    const auto cold = library.page(porch, 0, 24);
    const double coldMs = msSince(start), coldCpuMs = cpuMs() - cpuStart;
    std::vector<double> warm;
    for (int i = 0; i < 200; ++i) {
      start = Clock::now();
      library.page(porch, 0, 24);
      warm.push_back(msSince(start));
    }
    std::printf(
        "in process: first page of %zu, listing read cold %.2f ms (%.2f ms of CPU); kept "
        "listing median %.3f ms, p95 %.3f ms\n",
        cold.total, coldMs, coldCpuMs, percentile(warm, 0.5), percentile(warm, 0.95));
  }

  // The same through HTTP, as the page asks for it.
  Host host(home.path());
  const std::string page = "/api/pictures?camera=Outside%20Porch%20Cam&page=0&size=24";
  auto start = Clock::now();
  auto answer = host.get(page);
  const double coldMs = msSince(start);
  const auto first = json::parse(answer.body);
  std::vector<double> warm;
  for (int i = 0; i < 100; ++i) {
    start = Clock::now();
    host.get(page);
    warm.push_back(msSince(start));
  }
  std::printf(
      "HTTP: first page (status %d, %zu of %zu) cold %.2f ms; then median %.2f ms, p95 "
      "%.2f ms (goal: at most 50 ms)\n",
      answer.status, first["pictures"].size(), first["total"].get<size_t>(), coldMs,
      percentile(warm, 0.5), percentile(warm, 0.95));

  // Thumbnails of the first page, asked for twice: made once.
  const bool chain = host.output("Registered Annotex");
  for (int round = 1; round <= 2; ++round) {
    start = Clock::now();
    int made = 0;
    for (const auto& p : first["pictures"])
      made += host.get(p["thumb"].get<std::string>()).status == 200;
    std::printf("thumbnails, round %d: %d of %zu served in %.1f ms\n", round, made,
                first["pictures"].size(), msSince(start));
  }
  const auto status = json::parse(host.get("/api/status").body);
  std::printf("thumbnails made through MakeThumb: %d%s\n", status["thumbnailsMade"].get<int>(),
              chain ? "" : " (the annotation server is not built: none can be made)");
  return 0;
}

int take(int sets) {
  TempHomeForTest home;
  Host host(home.path());
  if (!host.output("Registered Grabworks") || !host.output("Registered Annotex")) {
    std::printf(
        "take: the capture and annotation servers are not built beside the host; build "
        "them (cmake --build --preset release --target programs) and run web_bench take\n");
    return 0;
  }
  std::vector<double> overhead, total, first;
  for (int i = 0; i < sets; ++i) {
    const auto asked = std::chrono::system_clock::now();
    const auto start = Clock::now();
    const auto answer =
        host.post("/api/pictures", {{"camera", "Outside Porch Cam"}, {"count", 1}, {"wait", true}});
    const double ms = msSince(start);
    if (answer.status != 200) {
      std::printf("set %d: status %d %s\n", i, answer.status, answer.body.c_str());
      continue;
    }
    const auto set = json::parse(answer.body);
    // The set's own end: the last file written, by its time on disk.
    double lastFileMs = 0;
    for (const auto& f : set["files"]) {
      struct stat info {};
      ::stat(f["path"].get<std::string>().c_str(), &info);
      const auto written = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(info.st_mtim.tv_sec) +
              std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
      lastFileMs =
          std::max(lastFileMs, std::chrono::duration<double, std::milli>(written - asked).count());
    }
    total.push_back(ms);
    first.push_back(set["firstImageMs"].get<double>());
    overhead.push_back(ms - lastFileMs);
  }
  if (total.empty()) return 1;
  std::printf(
      "take: %zu sets of 1 image; call with waiting median %.1f ms; first JPEG after "
      "median %.1f ms (configured waits included)\n",
      total.size(), percentile(total, 0.5), percentile(first, 0.5));
  std::printf(
      "take: the API's overhead after the last JPEG (the set's own end, the status poll, "
      "HTTP): median %.1f ms, p95 %.1f ms\n",
      percentile(overhead, 0.5), percentile(overhead, 0.95));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  try {
    if (what == "pictures") return pictures(argc > 2 ? std::stoul(argv[2]) : 10000);
    if (what == "take") return take(argc > 2 ? std::stoi(argv[2]) : 20);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: web_bench pictures [N] | take [N]\n");
  return 2;
}
