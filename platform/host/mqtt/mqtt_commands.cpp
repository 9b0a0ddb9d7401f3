/*
 * Reads the three command payloads strictly. Each parser first refuses a payload longer than
 * kMaxCommandBytes, then trims blanks and matches the rest against fixed words without regard to
 * case, against a decimal number, or against a small JSON object. JSON is parsed only when the
 * trimmed text starts with '{', and the parse never throws, so broken JSON just gives none. Every
 * failure is an empty optional.
 */
#include "platform/host/mqtt/mqtt_commands.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "common/variant.h"

namespace sw::mqtt {
namespace {

std::string_view trimmed(std::string_view text) {
  // Only space, tab, CR and LF count as blanks, so " OFF\n" trims to "OFF"; any other control
  // character stays and makes the word match fail.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::optional<bool> word(std::string_view text, std::initializer_list<std::string_view> yes,
                         std::initializer_list<std::string_view> no) {
  // Yes words are tried before no words, so a word in both lists would read true; a text in
  // neither list gives none.
  for (auto w : yes)
    if (equalsIgnoreCase(text, w)) return true;
  for (auto w : no)
    if (equalsIgnoreCase(text, w)) return false;
  return std::nullopt;
}

// A JSON object, or none for anything else (a number, a text, broken JSON).
std::optional<nlohmann::json> jsonObject(std::string_view text) {
  // The leading '{' keeps plain words and numbers such as "true" or "3" from being read as JSON
  // values; "[5]" stops here too.
  if (text.empty() || text.front() != '{') return std::nullopt;
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<bool> parseSwitch(std::string_view payload) {
  // The raw size is checked before trimming, so 4097 blanks followed by "ON" are refused even
  // though the trimmed text is short.
  if (payload.size() > kMaxCommandBytes) return std::nullopt;
  return word(trimmed(payload), {"ON", "1", "true"}, {"OFF", "0", "false"});
}

std::optional<int16_t> parsePictureCount(std::string_view payload) {
  if (payload.size() > kMaxCommandBytes) return std::nullopt;
  std::string_view text = trimmed(payload);
  if (text.empty()) return std::nullopt;
  // PRESS gives 0, the same as a literal "0": both mean the configured count.
  if (equalsIgnoreCase(text, "PRESS")) return int16_t{0};
  int64_t count = -1;
  if (auto object = jsonObject(text)) {
    auto it = object->find("count");
    // The object must hold exactly one key: {"count":5,"x":1} is refused, and 2.5 or "5" are not
    // integer numbers.
    if (object->size() != 1 || it == object->end() || !it->is_number_integer()) return std::nullopt;
    count = it->get<int64_t>();
  } else {
    // The whole text must be consumed, so "3 pictures" and "1e2" fail; a value beyond int64
    // reports an error instead of wrapping.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  }
  // The range is checked in int64 before narrowing, so 101 or -1 never reach the cast.
  if (count < 0 || count > kMaxPictureCount) return std::nullopt;
  return static_cast<int16_t>(count);
}

std::optional<bool> parseMotion(std::string_view payload) {
  if (payload.size() > kMaxCommandBytes) return std::nullopt;
  const std::string_view text = trimmed(payload);
  if (auto object = jsonObject(text)) {
    // occupancy is looked up before motion, and the first key present decides; a non-Boolean value
    // there gives none rather than falling through to state.
    for (const char* key : {"occupancy", "motion"}) {
      auto it = object->find(key);
      if (it != object->end())
        return it->is_boolean() ? std::optional(it->get<bool>()) : std::nullopt;
    }
    auto it = object->find("state");
    if (it != object->end() && it->is_string())
      return word(it->get<std::string>(), {"ON"}, {"OFF"});
    return std::nullopt;
  }
  // Plain text also takes motion and clear, which parseSwitch does not.
  return word(text, {"ON", "1", "true", "motion"}, {"OFF", "0", "false", "clear"});
}

}  // namespace sw::mqtt
