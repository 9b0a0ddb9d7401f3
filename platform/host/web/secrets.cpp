/*
 * Wraps libsodium for the web interface's secrets: random hex tokens and passwords, argon2id
 * password hashes, constant-time comparison, and the HMAC proof of holding the API token. Each
 * function that calls libsodium first calls ready(), which initialises it once per process. Secret
 * files are written whole to a 0600 temporary file that is renamed over the target, and read back
 * without blocking and with a 64 KiB cap. ensureAdminPassword and ensureApiToken build on these
 * two to create the home's secrets on first start and keep them afterwards.
 */
#include "platform/host/web/secrets.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/automation_error.h"

namespace sw::web {
namespace {

// libsodium is made ready once; every function here needs it.
void ready() {
  // A function-local static: sodium_init runs once, thread-safely, and its result is kept, so a
  // failed initialisation raises on every later call too.
  static const bool ok = sodium_init() >= 0;
  if (!ok) raiseError(kErrInternal, "libsodium could not be initialised");
}

[[noreturn]] void fail(const std::filesystem::path& file, const char* what, int err) {
  raiseError(kErrPathFileAccess,
             std::string("Cannot ") + what + " " + file.string() + ": " + std::strerror(err));
}

}  // namespace

std::string randomHex(size_t bytes) {
  ready();
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex writes a terminating NUL, so the buffer is one byte longer than the digits and
  // pop_back drops it: 32 bytes give a 65-byte buffer and 64 digits.
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.pop_back();
  // The raw bytes are wiped before the vector frees them; the returned hex holds the same secret.
  sodium_memzero(raw.data(), raw.size());
  return hex;
}

std::string newPassword() {
  ready();
  // No 0/O, 1/l/I: the password is read off a console and typed.
  static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  // 57 characters; randombytes_uniform draws an index below that without the bias of a plain
  // modulo.
  constexpr uint32_t kSize = sizeof kAlphabet - 1;
  std::string password;
  for (int i = 0; i < 20; ++i)
    password += kAlphabet[randombytes_uniform(kSize)];
  return password;
}

std::string hashPassword(std::string_view password) {
  ready();
  char hash[crypto_pwhash_STRBYTES];
  // The resulting string carries the algorithm, limits and salt, so passwordMatches needs nothing
  // stored beside it.
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    raiseError(kErrOutOfMemory, "The password could not be hashed");
  }
  return hash;
}

bool passwordMatches(const std::string& hash, std::string_view password) {
  ready();
  // An empty text, or one too long to fit crypto_pwhash_STRBYTES with its terminator, cannot be a
  // stored hash and is refused before verify reads it as a C string; an emptied hash file
  // therefore matches no password.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool sameSecret(std::string_view a, std::string_view b) {
  ready();
  // The lengths are not secret (tokens have a fixed length); the contents are.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

void writeSecretFile(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // The temporary file sits in the target's own folder so that rename() stays within one file
  // system and replaces the target in one step; mkstemp fills in the six X's.
  std::string temporary = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX"));
  // mkstemp makes the file with mode 0600 before anything is written to it.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) fail(file, "create a temporary file for", errno);
  // A line end is added here and stripped again by readSecretFile.
  const std::string content = std::string(text) + "\n";
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A write interrupted by a signal is retried; any other error or a zero-byte write ends the
    // loop, and the shortfall is reported below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // errno is kept before fsync and close can change it.
  const int err = errno;
  // fsync comes before rename, so the name only ever points at complete content.
  const bool written = done == content.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    // When the data was written, the failure came from rename and errno holds its reason;
    // otherwise the reason kept before fsync is used.
    const int reason = written ? errno : err;
    ::unlink(temporary.c_str());
    fail(file, "write", reason);
  }
}

std::optional<std::string> readSecretFile(const std::filesystem::path& file, std::string* why) {
  constexpr size_t kLargest = 64 * 1024;
  // Every failure goes through here, filling `why` only when the caller gave one.
  const auto failed = [&](const std::string& reason) -> std::optional<std::string> {
    if (why) *why = reason;
    return std::nullopt;
  };
  // Without blocking: a FIFO put in the file's place would hold the reader for good.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failed(std::strerror(errno));
  struct stat info {};
  // fstat checks the descriptor already open, the very file that will be read; directories, FIFOs
  // and devices are refused.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<size_t>(info.st_size) > kLargest) {
    ::close(fd);
    return failed(S_ISREG(info.st_mode) ? "larger than 64 KiB" : "not a regular file");
  }
  // Sized from st_size; a read returning 0 early ends the loop and resize keeps only what arrived.
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return failed(std::strerror(err));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  // Strips every trailing CR and LF, so a token file saved with "\r\n" still gives the bare token.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

bool usableToken(std::string_view token) {
  // Bytes above 0x7f are allowed; only spaces, control characters and DEL are refused.
  return token.size() >= kShortestToken && std::none_of(token.begin(), token.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return u <= 0x20 || u == 0x7f;
         });
}

std::string identityProof(std::string_view token, std::string_view address,
                          std::string_view challenge) {
  ready();
  // The fixed first line ties the MAC to this one purpose; the address and the challenge follow on
  // lines of their own.
  const std::string message =
      "snapwatch host identity\n" + std::string(address) + "\n" + std::string(challenge);
  crypto_auth_hmacsha256_state state;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  // The token's bytes, whatever their length, are the HMAC key.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(token.data()),
                              token.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&state, mac);
  char hex[sizeof mac * 2 + 1];
  // The 32-byte MAC becomes 64 hex digits plus the terminator.
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

std::optional<std::string> ensureAdminPassword(const std::filesystem::path& hashFile) {
  const auto existing = readSecretFile(hashFile);
  // A hash file that exists and is not empty is kept, whatever it holds; a missing, unreadable or
  // empty one gets a new password.
  if (existing && !existing->empty()) return std::nullopt;
  std::string password = newPassword();
  // The plain password is returned to be shown and is stored nowhere; only its hash reaches the
  // file.
  writeSecretFile(hashFile, hashPassword(password));
  return password;
}

std::string ensureApiToken(const std::filesystem::path& tokenFile) {
  const auto existing = readSecretFile(tokenFile);
  // A file that holds an unusable token, such as "abc", is replaced rather than used.
  if (existing && usableToken(*existing)) return *existing;
  return newApiToken(tokenFile);
}

std::string newApiToken(const std::filesystem::path& tokenFile) {
  // 32 random bytes give 64 hex digits, twice kShortestToken.
  const std::string token = randomHex(32);
  writeSecretFile(tokenFile, token);
  return token;
}

}  // namespace sw::web
