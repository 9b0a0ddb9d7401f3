/*
 * Reads and writes mqtt.ini for two users. readMqttSettings turns the file into MqttSettings for
 * the client and collects problems and warnings instead of throwing. The form functions load,
 * check and save the [MQTT] keys as plain text for the settings page. formKeys pairs each key name
 * with a form member, so loading, checking and saving walk the same eight keys in the same order.
 * The reader and the checker apply the same port range and topic-prefix rules, and relative file
 * names resolve against the config folder.
 */
#include "platform/host/mqtt/mqtt_settings.h"

#include <mosquitto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>

#include "common/conversions.h"
#include "common/profile_file.h"

namespace sw::mqtt {
namespace {

constexpr const char* kSection = "MQTT";
constexpr const char* kMotionSection = "MotionTopics";

// An absolute name is kept as it is, and a relative one is taken below the config folder.
std::filesystem::path besideSettings(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path path(name);
  return path.is_absolute() ? path : folder / path;
}

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The publish-topic check refuses empty text and + or #; the trailing-slash test also refuses
// "snap/", because topics are built as prefix + "/...".
bool isPlainTopic(const std::string& topic) {
  return !topic.empty() && mosquitto_pub_topic_check(topic.c_str()) == MOSQ_ERR_SUCCESS &&
         topic.back() != '/';
}

// The form's keys in the file's order, with where each is kept in the form.
template <typename Form>
auto formKeys(Form& form) {
  // The pointers point into `form`, so the array is used only within the call that built it.
  return std::array{std::pair{"Host", &form.host},
                    std::pair{"Port", &form.port},
                    std::pair{"User", &form.user},
                    std::pair{"PasswordFile", &form.passwordFile},
                    std::pair{"CAFile", &form.caFile},
                    std::pair{"ClientId", &form.clientId},
                    std::pair{"TopicPrefix", &form.topicPrefix},
                    std::pair{"DiscoveryPrefix", &form.discoveryPrefix}};
}

}  // namespace

MqttSettingsForm loadMqttSettingsForm(const std::filesystem::path& configFolder) {
  MqttSettingsForm form;
  const ProfileDocument ini = ProfileFile(configFolder / kSettingsFile).load();
  for (auto [key, field] : formKeys(form)) {
    // An absent or empty key keeps the form's default, so a missing Port still shows "1883".
    if (auto value = ini.value(kSection, key); value && !value->empty()) *field = *value;
  }
  return form;
}

std::vector<std::string> checkMqttSettingsForm(const MqttSettingsForm& form, bool passwordGiven) {
  std::vector<std::string> problems;
  MqttSettingsForm copy = form;
  for (auto [key, field] : formKeys(copy)) {
    // The view spans three chars, so the NUL is one of the set; each bad field adds a line of its
    // own.
    if (field->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        trimBlanks(*field) != *field)
      problems.push_back(std::string(key) + " must be one line without blanks around it");
  }
  int number = 0;
  // The whole text must be a number from 1 to 65535: "18 83" stops at the blank, "0" and "70000"
  // fall outside the range, and an empty port gives an error.
  const auto [end, error] =
      std::from_chars(form.port.data(), form.port.data() + form.port.size(), number);
  if (error != std::errc() || end != form.port.data() + form.port.size() || number < 1 ||
      number > 65535)
    problems.push_back("Port " + inQuotes(form.port) + " is not a port number from 1 to 65535");
  // The form carries no password, so the caller says whether one is kept or about to be.
  if (passwordGiven && form.user.empty()) problems.push_back("A password needs a User");
  for (const auto& [key, prefix] : {std::pair{"TopicPrefix", &form.topicPrefix},
                                    std::pair{"DiscoveryPrefix", &form.discoveryPrefix}}) {
    if (!isPlainTopic(*prefix))
      problems.push_back(std::string(key) + " " + inQuotes(*prefix) +
                         " is not a topic without wildcards");
  }
  return problems;
}

void saveMqttSettingsForm(const std::filesystem::path& configFolder, const MqttSettingsForm& form) {
  std::error_code ec;
  // The error-code overload does not throw; a folder that cannot be made is left to the write that
  // follows.
  std::filesystem::create_directories(configFolder, ec);
  MqttSettingsForm copy = form;
  ProfileFile(configFolder / kSettingsFile).update([&](ProfileDocument& ini) {
    for (auto [key, field] : formKeys(copy)) {
      // An empty field removes its key, so the next read falls back to that key's default.
      if (field->empty())
        ini.removeKey(kSection, key);
      else
        ini.set(kSection, key, *field);
    }
  });
}

std::filesystem::path passwordFileOf(const std::filesystem::path& configFolder,
                                     const MqttSettingsForm& form) {
  // An empty name falls back to mqtt.secret: with folder /cfg, passwordFile "" gives
  // /cfg/mqtt.secret.
  return besideSettings(configFolder,
                        form.passwordFile.empty() ? kDefaultPasswordFile : form.passwordFile);
}

std::string machineName() {
  char name[256] = {};
  // One byte is held back, so the buffer stays terminated even when the name is cut; an error or
  // an empty name gives "host".
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "host";
  return name;
}

MqttSettingsRead readMqttSettings(const std::filesystem::path& configFolder,
                                  const std::string& hostName) {
  MqttSettingsRead read;
  MqttSettings& s = read.settings;
  const ProfileDocument ini = ProfileFile(configFolder / kSettingsFile).load();
  // The fallback applies only to an absent key; a key present with an empty value gives "", which
  // is why "DiscoveryPrefix=" is a problem.
  const auto value = [&](const char* key, const char* fallback = "") {
    return ini.value(kSection, key).value_or(fallback);
  };
  s.host = value("Host");
  // With no host nothing else is read, so a bad Port beside an empty Host is not a problem and
  // MQTT stays off.
  if (s.host.empty()) return read;  // off: nothing else matters

  const std::string port = value("Port", "1883");
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // On failure, port keeps its 1883 default, but the problem keeps MQTT off.
  if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
    read.problems.push_back("Port " + inQuotes(port) + " is not a port number from 1 to 65535");
  else
    s.port = number;

  s.user = value("User");
  if (const std::string file = value("PasswordFile"); !file.empty()) {
    const auto path = besideSettings(configFolder, file);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      read.problems.push_back("PasswordFile " + path.string() + " cannot be read");
    } else {
      // Only the first line is the password: getline drops the LF, and the next line drops a CR,
      // so "s3cret pass\r\nsecond line" gives "s3cret pass".
      std::getline(in, s.password);
      if (!s.password.empty() && s.password.back() == '\r') s.password.pop_back();
      struct stat info {};
      // Any group or other permission bit (mask 077) adds a warning, not a problem; the message
      // names the path but never the password.
      if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
        read.warnings.push_back("PasswordFile " + path.string() +
                                " can be read by other users: chmod 600 it");
    }
    // This is checked whether or not the file could be read, so a missing file and a missing user
    // give two problems.
    if (s.user.empty()) read.problems.push_back("PasswordFile is set but User is empty");
  }

  if (const std::string ca = value("CAFile"); !ca.empty()) {
    s.caFile = besideSettings(configFolder, ca);
    // The file is only opened to test it; its content is not checked here.
    if (!std::ifstream(s.caFile))
      read.problems.push_back("CAFile " + s.caFile.string() + " cannot be read");
  } else if (!s.password.empty() && s.host != "localhost" && s.host != "127.0.0.1" &&
             s.host != "::1") {
    // This warning is given only with a password, no CAFile, and a host other than these three
    // loopback spellings.
    read.warnings.push_back("the password goes to " + s.host +
                            " unencrypted: set CAFile to use TLS");
  }

  s.clientId = value("ClientId");
  // For example, hostName "garage" gives "snapwatch-garage".
  if (s.clientId.empty()) s.clientId = "snapwatch-" + hostName;
  s.topicPrefix = value("TopicPrefix", "snapwatch");
  s.discoveryPrefix = value("DiscoveryPrefix", "homeassistant");
  for (const auto& [key, prefix] : {std::pair{"TopicPrefix", &s.topicPrefix},
                                    std::pair{"DiscoveryPrefix", &s.discoveryPrefix}}) {
    if (!isPlainTopic(*prefix))
      read.problems.push_back(std::string(key) + " " + inQuotes(*prefix) +
                              " is not a topic without wildcards");
  }

  for (const auto& [key, sensor] : ini.entries(kMotionSection)) {
    MotionTopic entry;
    // A key without '/' is a short name below the prefix ("hall" becomes "snapwatch/motion/hall");
    // a key with '/' is used whole and may hold wildcards.
    entry.topic = key.find('/') == std::string::npos ? s.topicPrefix + "/motion/" + key : key;
    entry.sensor = std::string(trimBlanks(sensor));
    // After trimming, one pair of surrounding double quotes is removed, so "\"Outside Porch
    // Motion\"" names the sensor without them; a lone quote stays.
    if (entry.sensor.size() >= 2 && entry.sensor.front() == '"' && entry.sensor.back() == '"')
      entry.sensor = entry.sensor.substr(1, entry.sensor.size() - 2);
    // An empty key is refused on its own, since it would become "prefix/motion/"; the built topic
    // must pass the subscribe check, which allows + and # only where MQTT filters allow them.
    if (key.empty() || mosquitto_sub_topic_check(entry.topic.c_str()) != MOSQ_ERR_SUCCESS) {
      read.problems.push_back("MotionTopics: " + inQuotes(key) + " is not a topic");
    } else if (entry.sensor.empty()) {
      read.problems.push_back("MotionTopics: " + inQuotes(key) + " names no sensor");
    } else {
      // Only entries without a problem are kept, but any problem still keeps MQTT off.
      s.motionTopics.push_back(std::move(entry));
    }
  }
  return read;
}

}  // namespace sw::mqtt
