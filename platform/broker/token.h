// Internal: the shared token that a TCP peer must present to log in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sw::broker {

// The token in `file`, without trailing white space; empty when the file cannot be read.
std::string readToken(const std::filesystem::path& file);

// The file named by $SNAPWATCH_TOKEN_FILE, or empty.
std::filesystem::path tokenFileFromEnvironment();

// Compares without stopping at the first difference, so the time taken does not tell a peer
// how much of a guess was right.
bool sameToken(std::string_view a, std::string_view b);

}  // namespace sw::broker
