// The host's own commands beside the API: `passwd`, `token --new`, and what `ctl` says and does
// before it reaches a host: the real cause of a failure, and no token for an address that does
// not prove it is the host of the home.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "platform/host/temp_home_for_test.h"
#include "platform/host/web/ctl_command.h"
#include "platform/host/web/passwd_command.h"
#include "platform/host/web/secrets.h"
#include "platform/host/web/token_command.h"

namespace sw::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each case runs passwd with the given standard input and expects its status and a phrase in
// stdout and stderr together; only the last case sets a password.
TEST(PasswdCommand, RefusesBlanksAndAHomeThatIsNotThere) {
  TempHomeForTest home;
  const SecretFiles files(home.path());
  const struct {
    std::string home;
    std::string input;
    int status;
    const char* says;
  } cases[] = {
      {(home.path() / "typo").string(), "a good password\n", 1, "there is no home at"},
      {home.path().string(), "          \n", 1, "blanks only"},
      {home.path().string(), " \t \t \t \t\n", 1, "blanks only"},
      {home.path().string(), "short\n", 1, "8 to 1024 characters"},
      {home.path().string(), "", 1, "no password given"},
      {home.path().string(), "a good password\n", 0, "is set"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out, err;
    EXPECT_EQ(runPasswd({"--home", c.home}, nullptr, in, out, err), c.status) << c.input;
    EXPECT_THAT(out.str() + err.str(), HasSubstr(c.says)) << c.input;
  }
  // The refused cases left nothing behind: no directory was created at the typo path, and the
  // stored password is the one from the last case.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "typo"));
  EXPECT_TRUE(passwordMatches(*readSecretFile(files.adminPassword), "a good password"));
}

TEST(TokenCommand, ANewTokenReplacesTheOld) {
  TempHomeForTest home;
  const SecretFiles files(home.path());
  // Creates the first token, so that --new has one to replace.
  const std::string old = ensureApiToken(files.apiToken);
  std::ostringstream out, err;
  EXPECT_EQ(runToken({"--new", "--home", home.path().string()}, nullptr, out, err), 0) << err.str();
  const auto now = readSecretFile(files.apiToken);
  ASSERT_TRUE(now && usableToken(*now));
  EXPECT_NE(*now, old);
  EXPECT_THAT(out.str(), Not(HasSubstr(*now)));  // the token is in its file, not on a screen
  // Without --new the command does nothing and exits 2; a home that is not there gives 1.
  EXPECT_EQ(runToken({"--home", home.path().string()}, nullptr, out, err), 2);
  EXPECT_EQ(runToken({"--new", "--home", (home.path() / "typo").string()}, nullptr, out, err), 1);
}

// A program listening where a killed host listened: it records what it is sent, and answers
// the identity question wrongly, or not at all.
class Impostor {
 public:
  // Wrongly answers any request with a 200 and a JSON proof of 64 '0' characters; Never reads what
  // it is sent but does not answer.
  enum class Answer { Wrongly, Never };
  explicit Impostor(Answer answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // Port 0 lets the kernel pick a free port on loopback; getsockname then reads it back.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    // The thread starts only once port_ is known, so address() is usable at once.
    thread_ = std::thread([this, answer] { serve(answer); });
  }
  // The thread is joined before the socket is closed, because serve() still polls fd_.
  ~Impostor() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // What it was sent; read once its thread has ended.
  std::string received() {
    // Joining first means received_ is complete and no longer being written by the thread.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve(Answer answer) {
    // Bounds reached only when the test is broken: ctl connects at once.
    pollfd p{fd_, POLLIN, 0};
    // Only one client is accepted, and serve() waits up to 30 s for it.
    if (::poll(&p, 1, 30000) != 1) return;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char buffer[4096];
    for (;;) {
      pollfd c{client, POLLIN, 0};
      // Reading goes on until the client closes or stays silent for 30 s; so for Never the thread
      // ends once ctl gives up and closes.
      if (::poll(&c, 1, 30000) != 1) break;
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;  // ctl gave up and closed
      received_.append(buffer, static_cast<size_t>(n));
      // The reply is sent once the request head has ended, marked by the blank line "\r\n\r\n".
      if (answer == Answer::Wrongly && received_.find("\r\n\r\n") != std::string::npos) {
        const std::string body = R"({"proof":")" + std::string(64, '0') + "\"}";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!::write(client, reply.data(), reply.size());
      }
    }
    ::close(client);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string received_;
};

// run() expects status 1 every time; the steps below remove one cause after another, so each
// message must name the cause present at that step.
TEST(CtlCommand, NamesTheRealCauseOfAFailure) {
  TempHomeForTest home;
  const SecretFiles files(home.path());
  std::filesystem::create_directories(home.path() / "data");
  const auto run = [&](const std::filesystem::path& at) {
    std::ostringstream out, err;
    const int status = runCtl({"--home", at.string(), "devices"}, nullptr, out, err);
    EXPECT_EQ(status, 1);
    return err.str();
  };
  EXPECT_THAT(run(home.path() / "typo"), HasSubstr("There is no home at"));
  // A home that exists but has no address file is reported as a host that is not running.
  EXPECT_THAT(run(home.path()), HasSubstr("is not running"));
  std::filesystem::create_directories(files.webAddress);  // something that cannot be read
  EXPECT_THAT(run(home.path()),
              HasSubstr("Cannot read " + files.webAddress.string() + ": not a regular file"));
  std::filesystem::remove(files.webAddress);
  // With an address but no token file, the failure names the token.
  writeSecretFile(files.webAddress, "127.0.0.1:1");
  EXPECT_THAT(run(home.path()), HasSubstr("Cannot read the API token"));
  // A token file that exists but is empty is reported apart from one that is missing.
  writeSecretFile(files.apiToken, "");
  EXPECT_THAT(run(home.path()), HasSubstr("holds no token"));
}

// Both impostors must be refused; each must have received the identity question, and neither the
// token nor an Authorization header.
TEST(CtlCommand, SendsNoTokenToAnAddressThatDoesNotProveItIsTheHost) {
  TempHomeForTest home;
  const SecretFiles files(home.path());
  const std::string token = ensureApiToken(files.apiToken);
  for (const auto answer : {Impostor::Answer::Wrongly, Impostor::Answer::Never}) {
    Impostor impostor(answer);
    writeSecretFile(files.webAddress, impostor.address());
    std::ostringstream out, err;
    const int status = runCtl({"--home", home.path().string(), "devices"}, nullptr, out, err,
                              {.identity = std::chrono::milliseconds(300)});
    EXPECT_EQ(status, 1);
    EXPECT_THAT(err.str(),
                HasSubstr(answer == Impostor::Answer::Wrongly ? "is not the host of"
                                                              : "did not answer within 300 ms"));
    EXPECT_THAT(err.str(), HasSubstr("left from an earlier run"));
    // received() waits for the impostor's thread, which ends once ctl has closed its connection.
    const std::string sent = impostor.received();
    EXPECT_THAT(sent, HasSubstr("GET /api/identity?challenge="));
    EXPECT_THAT(sent, Not(HasSubstr(token)));
    EXPECT_THAT(sent, Not(HasSubstr("Authorization")));
  }
}

}  // namespace
}  // namespace sw::web
