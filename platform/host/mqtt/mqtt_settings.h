// The MQTT settings of the host: config/mqtt.ini in the home, read once when the host starts.
//
//   [MQTT]
//   Host=broker.lan            ; empty or absent: MQTT is off
//   Port=1883
//   User=snapwatch
//   PasswordFile=mqtt.secret   ; first line is the password; beside mqtt.ini unless absolute
//   CAFile=/etc/ssl/certs/lan-ca.pem   ; TLS when set
//   ClientId=snapwatch-garage
//   TopicPrefix=snapwatch
//   DiscoveryPrefix=homeassistant
//
//   [MotionTopics]             ; outside sensors: MQTT topic = the host's sensor
//   hall=Inside Hall Motion    ; a plain name is TopicPrefix/motion/NAME
//   zigbee2mqtt/porch_pir=Outside Porch Motion
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sw::mqtt {

inline constexpr const char* kSettingsFile = "mqtt.ini";

struct MotionTopic {
  std::string topic;   // a subscription filter: wildcards allowed
  std::string sensor;  // the host's motion sensor, location and name ("Inside Hall Motion")
  bool operator==(const MotionTopic&) const = default;
};

struct MqttSettings {
  std::string host;
  int port = 1883;
  std::string user;
  std::string password;  // read from PasswordFile; never written to a log
  std::filesystem::path caFile;
  std::string clientId;
  std::string topicPrefix = "snapwatch";
  std::string discoveryPrefix = "homeassistant";
  std::vector<MotionTopic> motionTopics;

  bool enabled() const { return !host.empty(); }
};

struct MqttSettingsRead {
  MqttSettings settings;
  // What is wrong with the file, one line each. MQTT stays off when there is anything here:
  // a half-understood set-up must not talk to a broker.
  std::vector<std::string> problems;
  // Worth a line in the log, but the client runs (a password file others can read).
  std::vector<std::string> warnings;
};

// Reads `configFolder`/mqtt.ini. `hostName` is the machine's name, for the default client id
// "snapwatch-" + name.
MqttSettingsRead readMqttSettings(const std::filesystem::path& configFolder,
                                  const std::string& hostName);

// The [MQTT] keys as the settings page of the web interface shows and changes them: as written
// in the file, with the password file's name but never the password.
struct MqttSettingsForm {
  std::string host;
  std::string port = "1883";
  std::string user;
  std::string passwordFile;  // "" : mqtt.secret beside mqtt.ini, once a password is given
  std::string caFile;
  std::string clientId;
  std::string topicPrefix = "snapwatch";
  std::string discoveryPrefix = "homeassistant";
  bool operator==(const MqttSettingsForm&) const = default;
};

inline constexpr const char* kDefaultPasswordFile = "mqtt.secret";

// The form of `configFolder`/mqtt.ini (its defaults when the file or a key is absent).
MqttSettingsForm loadMqttSettingsForm(const std::filesystem::path& configFolder);
// What is wrong with `form`, one line each (the file's reader says the same of the file).
// `passwordGiven`: a password is kept or about to be, which needs a user.
std::vector<std::string> checkMqttSettingsForm(const MqttSettingsForm& form, bool passwordGiven);
// Writes the form's keys into mqtt.ini, replacing the file atomically; its other sections
// ([MotionTopics]) and comments stay. Empty keys are removed. Raises 75 when it cannot write.
void saveMqttSettingsForm(const std::filesystem::path& configFolder, const MqttSettingsForm& form);
// The password file the form names, beside mqtt.ini unless absolute.
std::filesystem::path passwordFileOf(const std::filesystem::path& configFolder,
                                     const MqttSettingsForm& form);

// The machine's name (gethostname), "host" when it has none.
std::string machineName();

}  // namespace sw::mqtt
