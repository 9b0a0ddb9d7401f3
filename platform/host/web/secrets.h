// The web interface's secrets, through libsodium: random tokens, the admin password's argon2id
// hash, comparisons in constant time, and the files of the home that keep them (mode 0600).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sw::web {

// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(size_t bytes);
// A new password of 20 letters and digits without look-alikes (about 110 bits).
std::string newPassword();

// argon2id with libsodium's interactive limits (crypto_pwhash_str).
std::string hashPassword(std::string_view password);
bool passwordMatches(const std::string& hash, std::string_view password);

// True when both texts are the same; the time taken does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

// Replaces `file` with `text`, readable and writable by its owner only; a crash leaves the
// old file or the new one. Raises 75 when it cannot be written.
void writeSecretFile(const std::filesystem::path& file, std::string_view text);
// The file's text without a trailing line end; no value when it cannot be read.
std::optional<std::string> readSecretFile(const std::filesystem::path& file);

// Where the home keeps them.
struct SecretFiles {
  explicit SecretFiles(const std::filesystem::path& home)
      : adminPassword(home / "data" / "admin-password.hash"),
        apiToken(home / "data" / "api-token"),
        webAddress(home / "data" / "web-address") {}
  std::filesystem::path adminPassword;  // the admin password's hash
  std::filesystem::path apiToken;       // the bearer token of the API and `ctl`
  std::filesystem::path webAddress;     // where the running host listens (not secret)
};

// The admin password: made on first start. Gives the new password, to be shown once, when it
// was made now; no value when the home has one already.
std::optional<std::string> ensureAdminPassword(const std::filesystem::path& hashFile);
// Gives the token, made on first start.
std::string ensureApiToken(const std::filesystem::path& tokenFile);

}  // namespace sw::web
