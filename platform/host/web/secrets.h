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
// The file's text without a trailing line end; no value when it cannot be read (it is missing,
// no regular file, or larger than 64 KiB), with the reason in `why` when given.
std::optional<std::string> readSecretFile(const std::filesystem::path& file,
                                          std::string* why = nullptr);

// The API token: at least 32 characters, none of them blank or a control character. A token
// file that holds less (emptied, or "abc" written into it) signs nobody in.
inline constexpr size_t kShortestToken = 32;
bool usableToken(std::string_view token);

// What the running host answers to `challenge` to show that it holds `token`, without showing
// the token: HMAC-SHA256 keyed with the token over the challenge and the address it listens on,
// as hexadecimal. `ctl` computes the same before it sends the token to an address.
std::string identityProof(std::string_view token, std::string_view address,
                          std::string_view challenge);

// Where the home keeps them.
struct SecretFiles {
  explicit SecretFiles(const std::filesystem::path& home)
      : adminPassword(home / "data" / "admin-password.hash"),
        apiToken(home / "data" / "api-token"),
        webAddress(home / "data" / "web-address"),
        knownBrowsers(home / "data" / "known-browsers") {}
  std::filesystem::path adminPassword;  // the admin password's hash
  std::filesystem::path apiToken;       // the bearer token of the API and `ctl`
  std::filesystem::path webAddress;     // where the running host listens (not secret)
  std::filesystem::path knownBrowsers;  // digests of the browsers that have signed in
};

// The admin password: made on first start. Gives the new password, to be shown once, when it
// was made now; no value when the home has one already.
std::optional<std::string> ensureAdminPassword(const std::filesystem::path& hashFile);
// Gives the token, made on first start (and whenever the file holds no usable token).
std::string ensureApiToken(const std::filesystem::path& tokenFile);
// A new token in place of the one there: the old one no longer signs anyone in.
std::string newApiToken(const std::filesystem::path& tokenFile);

}  // namespace sw::web
