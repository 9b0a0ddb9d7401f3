// Where the host's text becomes JSON. File and folder names, camera and device names, log lines
// and the plug-in's results are bytes, and not every byte sequence is UTF-8 (a folder named in
// Latin-1, a request's "%FF"); JSON holds UTF-8 only. Bytes that are not part of a UTF-8
// character are written as the text "\xNN", as the log writes control characters, so that no
// answer, stream or log line fails for the text it carries.
//
//   reply(WebResponse::json(200, jsonText(json{{"file", name}})));
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sw {

// `bytes` with its UTF-8 characters as they are and every other byte as "\xNN".
std::string utf8Text(std::string_view bytes);
// The value's JSON text (compact, as dump() gives it), its texts and keys made UTF-8 first.
std::string jsonText(const nlohmann::json& value);

}  // namespace sw
