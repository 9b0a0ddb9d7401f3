/*
 * Builds the host's plain HTTP values: the server-sent event stream, JSON responses, percent
 * encoding and the parsing of queries and cookies. EventStream collects text in a pending buffer
 * capped at maxPending_: send and write add to it, the server drains it with take after onReady
 * fires, and ping uses the counters of dropped events to end a reader that has fallen behind.
 * close runs the onClosed handler once, whether it is called directly or through clientLeft.
 */
#include "platform/host/web/web_message.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace sw::web {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Data lines may not hold a line end: each line of the text becomes its own "data:" line.
void appendField(std::string& out, std::string_view field, std::string_view text) {
  // Example: "a\nb" as data gives "data: a\ndata: b\n"; empty text still gives one "data: " line.
  for (;;) {
    const size_t end = text.find_first_of("\r\n");
    out += field;
    out += ": ";
    out += text.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

void EventStream::send(std::string_view event, std::string_view data, std::string_view id) {
  if (closed_) return;
  std::string text;
  // The id goes first and the event name next; the blank line added after the data ends the event.
  if (!id.empty()) appendField(text, "id", id);
  if (!event.empty()) appendField(text, "event", event);
  appendField(text, "data", data);
  text += '\n';
  // The whole event is dropped, never only part of it, so the reader sees no broken event.
  if (!fits(text.size())) {
    ++lost_;
    ++lostUntold_;
    return;
  }
  pending_ += text;
  notify();
}

void EventStream::ping() {
  if (closed_) return;
  // A reader with unreported losses that took nothing during the last interval is closed, not
  // pinged.
  if (lostUntold_ > 0 && !takenSincePing_) {
    close();  // fallen behind, and not reading
    return;
  }
  takenSincePing_ = false;
  // The three bytes of ":\n\n" must fit; when they don't, the ping is skipped without being
  // counted as lost.
  if (!fits(3)) return;
  pending_ += ":\n\n";
  notify();
}

void EventStream::write(std::string_view bytes) {
  if (closed_) return;
  if (!fits(bytes.size())) {
    // Counts only in lost_, not lostUntold_, so take never adds a "lost" event to raw bytes.
    ++lost_;
    return;
  }
  pending_ += bytes;
  notify();
}

void EventStream::close() {
  if (closed_) return;
  closed_ = true;
  notify();
  // The handler is exchanged out before it runs, so it runs at most once even if it closes again.
  if (auto handler = std::exchange(closedHandler_, nullptr)) handler();
}

void EventStream::clientLeft() {
  // The server is gone, so ready_ is cleared first and close does not notify it.
  ready_ = nullptr;
  close();
}

std::string EventStream::take() {
  std::string text = std::exchange(pending_, std::string());
  if (!text.empty() || lostUntold_ > 0) takenSincePing_ = true;
  if (lostUntold_ > 0) {
    // The notice goes after the pending text and is not held to fits, so it is sent even when the
    // backlog is full.
    text += "event: lost\ndata: {\"lost\":" + std::to_string(lostUntold_) + "}\n\n";
    lostUntold_ = 0;
  }
  return text;
}

void EventStream::notify() {
  if (ready_) ready_();
}

WebResponse WebResponse::json(int status, std::string body) {
  WebResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

WebResponse WebResponse::error(int status, std::string_view message) {
  return json(status, jsonText(nlohmann::json{{"error", message}}));
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two hex digits must follow: "a%4" (size 3, i = 1) fails because 3 >= 3.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble, then low: a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped.
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    auto name = percentDecode(pair.substr(0, equals), true);
    auto value = percentDecode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    // A pair with a bad escape or an empty name is left out; a repeated name keeps its last value.
    if (name && value && !name->empty()) out[*name] = *value;
  }
  return out;
}

std::string cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    std::string_view pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    // Only leading spaces are trimmed; the name must then match exactly.
    while (!pair.empty() && pair.front() == ' ')
      pair.remove_prefix(1);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return std::string(pair.substr(equals + 1));
  }
  return {};
}

}  // namespace sw::web
