/*
 * Reads the shared login token from a file, finds the token file through the environment, and
 * compares a candidate with the token in time that depends on the longer length only, not on where
 * the first mismatch falls.
 */
#include "platform/broker/token.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace sw::broker {

std::string readToken(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // The whole file is read, newlines included; only trailing white space is stripped below, so a
  // token saved with a final newline still matches one sent without it.
  std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())))
    token.pop_back();
  return token;
}

std::filesystem::path tokenFileFromEnvironment() {
  const char* file = std::getenv("SNAPWATCH_TOKEN_FILE");
  return file && *file ? std::filesystem::path(file) : std::filesystem::path();
}

bool sameToken(std::string_view a, std::string_view b) {
  // A length difference sets diff to 1 before the loop, and the shorter string is padded with zero
  // bytes. For example, "ab" against "ab" followed by a NUL byte still differs.
  unsigned char diff = a.size() != b.size();
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    diff |= static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^
            static_cast<unsigned char>(i < b.size() ? b[i] : 0);
  return diff == 0;
}

}  // namespace sw::broker
