/*
 * Tests the secrets functions, some against real files in a temporary home. They cover the
 * argon2id hash format and exact password matching, the randomness and alphabet of tokens and
 * passwords, the edge cases of the constant-time comparison, the 0600 mode of written files, the
 * first-start-only behaviour of the ensure functions, and the refusal of files that are not
 * regular.
 */
#include "platform/host/web/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "platform/host/temp_home_for_test.h"

namespace sw::web {
namespace {

// Only the permission bits; a failed stat leaves the zeroed struct and gives 0.
mode_t modeOf(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(Secrets, ThePasswordHashIsArgon2idAndOnlyThePasswordMatchesIt) {
  const std::string hash = hashPassword("correct horse");
  // rfind with position 0 matches only at the start: a starts-with test for libsodium's argon2id
  // prefix.
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  // The hash must not contain the password in plain text.
  EXPECT_EQ(hash.find("correct horse"), std::string::npos);
  EXPECT_TRUE(passwordMatches(hash, "correct horse"));
  // Near misses: empty, one letter short, a trailing space, a different case.
  for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse"})
    EXPECT_FALSE(passwordMatches(hash, wrong)) << wrong;
  EXPECT_FALSE(passwordMatches("", "correct horse"));
  // Text that is no hash is refused rather than raising.
  EXPECT_FALSE(passwordMatches("not a hash", "correct horse"));
}

TEST(Secrets, TokensAreRandomAndComparedWhole) {
  std::set<std::string> seen;
  // 100 draws of 32 bytes; any repeat would leave the set smaller.
  for (int i = 0; i < 100; ++i)
    seen.insert(randomHex(32));
  EXPECT_EQ(seen.size(), 100u);
  // Two hex digits per byte.
  EXPECT_EQ(seen.begin()->size(), 64u);
  const std::string password = newPassword();
  EXPECT_EQ(password.size(), 20u);
  // None of the look-alike characters left out of the alphabet may appear.
  EXPECT_EQ(password.find_first_of("0O1lI"), std::string::npos);

  EXPECT_TRUE(sameSecret("abc123", "abc123"));
  EXPECT_FALSE(sameSecret("abc123", "abc124"));
  EXPECT_FALSE(sameSecret("abc123", "abc12"));
  EXPECT_FALSE(sameSecret("", ""));  // no secret matches an empty one
}

TEST(Secrets, FilesAreTheOwnersOnlyAndMadeOnce) {
  TempHomeForTest home;
  const SecretFiles files(home.path());
  // The first start makes the file and returns the new password.
  const auto password = ensureAdminPassword(files.adminPassword);
  ASSERT_TRUE(password.has_value());
  EXPECT_EQ(modeOf(files.adminPassword), 0600u);
  // The file holds the hash, and the returned password verifies against it.
  EXPECT_TRUE(passwordMatches(*readSecretFile(files.adminPassword), *password));
  // The second start keeps it, and shows nothing.
  EXPECT_FALSE(ensureAdminPassword(files.adminPassword).has_value());

  // The first call makes the token file.
  const std::string token = ensureApiToken(files.apiToken);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(modeOf(files.apiToken), 0600u);
  // The second call reads the same token back rather than making a new one.
  EXPECT_EQ(ensureApiToken(files.apiToken), token);

  // A file that was readable by others is replaced by one that is not.
  ::chmod(files.apiToken.c_str(), 0644);
  writeSecretFile(files.apiToken, "x");
  EXPECT_EQ(modeOf(files.apiToken), 0600u);
  // The line end that writeSecretFile added is stripped again.
  EXPECT_EQ(readSecretFile(files.apiToken), "x");
}

TEST(Secrets, OnlyAWholeTokenSignsInAndANewOneReplacesIt) {
  const struct {
    std::string token;
    bool usable;
  } cases[] = {
      {std::string(64, 'a'), true},
      {std::string(32, 'z'), true},
      {"", false},
      {"abc", false},
      {std::string(31, 'a'), false},
      {std::string(31, 'a') + " ", false},
      {std::string(40, 'a') + "\tb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(usableToken(c.token), c.usable) << c.token;

  TempHomeForTest home;
  const SecretFiles files(home.path());
  // A file holding too short a token, as if written by hand.
  writeSecretFile(files.apiToken, "abc");
  const std::string made = ensureApiToken(files.apiToken);  // "abc" is no token: a new one
  EXPECT_TRUE(usableToken(made));
  const std::string renewed = newApiToken(files.apiToken);
  // Renewing replaces the token and the file holds the new one, still at mode 0600.
  EXPECT_NE(renewed, made);
  EXPECT_EQ(readSecretFile(files.apiToken), renewed);
  EXPECT_EQ(modeOf(files.apiToken), 0600u);
}

TEST(Secrets, TheIdentityProofNeedsTheTokenAndBindsTheAddressAndTheChallenge) {
  // Two different tokens as the keys.
  const std::string token(64, 'a'), other(64, 'b');
  const std::string proof = identityProof(token, "127.0.0.1:8080", "c0ffee");
  EXPECT_EQ(proof.size(), 64u);
  // The same inputs give the same proof; changing any of token, address or challenge changes it.
  EXPECT_EQ(proof, identityProof(token, "127.0.0.1:8080", "c0ffee"));
  for (const auto& differs : {identityProof(other, "127.0.0.1:8080", "c0ffee"),
                              identityProof(token, "127.0.0.1:8081", "c0ffee"),
                              identityProof(token, "127.0.0.1:8080", "c0ffef")})
    EXPECT_NE(differs, proof);
  // The proof must not show the token: its first eight characters do not appear in it.
  EXPECT_EQ(proof.find(token.substr(0, 8)), std::string::npos);
}

TEST(Secrets, AFileThatIsNoRegularFileIsNotReadAndSaysWhy) {
  TempHomeForTest home;
  const auto fifo = home.path() / "fifo";
  // A FIFO with no writer: an open without O_NONBLOCK would wait for one and hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string why;
  EXPECT_FALSE(readSecretFile(fifo, &why).has_value());  // at once: no writer is waited for
  EXPECT_EQ(why, "not a regular file");
  EXPECT_FALSE(readSecretFile(home.path() / "missing", &why).has_value());
  // A missing file reports strerror's text for ENOENT.
  EXPECT_EQ(why, "No such file or directory");
  // A directory opens read-only but is refused as not regular.
  EXPECT_FALSE(readSecretFile(home.path(), &why).has_value());
  EXPECT_EQ(why, "not a regular file");
}

}  // namespace
}  // namespace sw::web
