/*
 * Tests reading mqtt.ini and the settings-page form, each test on a fresh temporary home.
 * SettingsFolder writes the ini text and reads it back with "garage" as the machine name. It also
 * writes helper files readable only by their owner, so a password file draws no permission
 * warning. The cases cover MQTT off without a host, defaults and every key, the motion topic
 * forms, each problem on its own, the two warnings, and a round trip from the form through the
 * file to the reader.
 */
#include "platform/host/mqtt/mqtt_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/temp_home_for_test.h"

namespace sw::mqtt {
namespace {

struct SettingsFolder {
  TempHomeForTest home;
  MqttSettingsRead read(const std::string& ini) {
    // Each call overwrites mqtt.ini, so one folder serves many cases.
    std::ofstream(home.path() / "mqtt.ini") << ini;
    return readMqttSettings(home.path(), "garage");
  }
  void file(const std::string& name, const std::string& text) {
    std::ofstream(home.path() / name) << text;
    // owner_read alone sets no group or other bits, so readMqttSettings adds no warning for these
    // files.
    std::filesystem::permissions(home.path() / name, std::filesystem::perms::owner_read);
  }
};

TEST(MqttSettings, OffWithoutHost) {
  SettingsFolder folder;
  // The last case has a bad Port beside an empty Host, and reading ends before the port is looked
  // at.
  for (const char* ini : {"", "[MQTT]\nPort=1883\n", "[MQTT]\nHost=\nPort=nonsense\n"}) {
    const auto read = folder.read(ini);
    EXPECT_FALSE(read.settings.enabled()) << ini;
    EXPECT_TRUE(read.problems.empty()) << ini;
  }
}

TEST(MqttSettings, DefaultsAndEveryKey) {
  SettingsFolder folder;
  // Only a host is given, so every other value below is a default.
  auto read = folder.read("[MQTT]\nHost=broker.lan\n");
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(read.settings.port, 1883);
  EXPECT_EQ(read.settings.clientId, "snapwatch-garage");
  EXPECT_EQ(read.settings.topicPrefix, "snapwatch");
  EXPECT_EQ(read.settings.discoveryPrefix, "homeassistant");
  EXPECT_TRUE(read.settings.user.empty());
  EXPECT_TRUE(read.settings.caFile.empty());

  folder.file("secret", "s3cret pass\r\nsecond line\n");
  folder.file("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  // The test expects a lower-case section and key names, and blanks around '=', to be accepted;
  // TopicPrefix may contain a '/'.
  read = folder.read(
      "[mqtt]\nhost = broker.lan\nport=8883\nUser=snap\nPasswordFile=secret\nCAFile=ca.pem\n"
      "ClientId=sw1\nTopicPrefix=home/cams\nDiscoveryPrefix=ha\n");
  // The streamed problems.front() is evaluated only when the check fails, and then the vector is
  // not empty.
  EXPECT_TRUE(read.problems.empty()) << read.problems.front();
  // No warnings: the secret is owner-read-only and a CAFile is set, so the unencrypted-password
  // warning does not apply.
  EXPECT_TRUE(read.warnings.empty());
  EXPECT_EQ(read.settings.port, 8883);
  EXPECT_EQ(read.settings.user, "snap");
  EXPECT_EQ(read.settings.password, "s3cret pass");  // the first line, its line end removed
  // A relative CAFile resolves beside mqtt.ini.
  EXPECT_EQ(read.settings.caFile, folder.home.path() / "ca.pem");
  EXPECT_EQ(read.settings.clientId, "sw1");
  EXPECT_EQ(read.settings.topicPrefix, "home/cams");
  EXPECT_EQ(read.settings.discoveryPrefix, "ha");
}

TEST(MqttSettings, MotionTopics) {
  SettingsFolder folder;
  const auto read = folder.read(
      "[MQTT]\nHost=h\n[MotionTopics]\nhall=Inside Hall Motion\n"
      "zigbee2mqtt/porch_pir=\"Outside Porch Motion\"\nzigbee2mqtt/+/occupancy=Yard Motion\n");
  ASSERT_TRUE(read.problems.empty()) << read.problems.front();
  const std::vector<MotionTopic> expected = {
      {"snapwatch/motion/hall", "Inside Hall Motion"},  // a plain name is below the prefix
      {"zigbee2mqtt/porch_pir", "Outside Porch Motion"},
      {"zigbee2mqtt/+/occupancy", "Yard Motion"},
  };
  EXPECT_EQ(read.settings.motionTopics, expected);
}

// Each of these keeps MQTT off with a line saying why.
TEST(MqttSettings, ProblemsKeepItOff) {
  const struct {
    const char* ini;
    const char* says;
  } cases[] = {
      {"[MQTT]\nHost=h\nPort=0\n", "Port \"0\""},
      {"[MQTT]\nHost=h\nPort=70000\n", "Port \"70000\""},
      {"[MQTT]\nHost=h\nPort=18 83\n", "Port \"18 83\""},
      {"[MQTT]\nHost=h\nUser=u\nPasswordFile=missing\n", "cannot be read"},
      {"[MQTT]\nHost=h\nPasswordFile=secret\n", "User is empty"},
      {"[MQTT]\nHost=h\nCAFile=/nowhere/ca.pem\n", "CAFile /nowhere/ca.pem"},
      {"[MQTT]\nHost=h\nTopicPrefix=snap/#\n", "TopicPrefix"},
      {"[MQTT]\nHost=h\nTopicPrefix=snap/\n", "TopicPrefix"},
      {"[MQTT]\nHost=h\nDiscoveryPrefix=\n", "DiscoveryPrefix"},
      {"[MQTT]\nHost=h\n[MotionTopics]\na/#/b=Hall Motion\n", "MotionTopics"},
      {"[MQTT]\nHost=h\n[MotionTopics]\nhall=\n", "names no sensor"},
  };
  SettingsFolder folder;
  // One secret file serves every case, so only PasswordFile=missing fails to read.
  folder.file("secret", "pw\n");
  for (const auto& c : cases) {
    const auto read = folder.read(c.ini);
    // Each case must give exactly one problem: PasswordFile=secret without a User reads the file,
    // so it adds only "User is empty".
    ASSERT_EQ(read.problems.size(), 1u) << c.ini;
    EXPECT_NE(read.problems[0].find(c.says), std::string::npos) << read.problems[0];
  }
}

TEST(MqttSettings, WarningsForASecretLeftOpen) {
  SettingsFolder folder;
  std::ofstream(folder.home.path() / "open") << "hunter2-secret\n";
  // 0644 sets read bits for group and others, which trips the 077 mask; broker.lan is not a
  // loopback host and no CAFile is set, so the unencrypted warning follows second.
  std::filesystem::permissions(folder.home.path() / "open", std::filesystem::perms(0644));
  const auto read = folder.read("[MQTT]\nHost=broker.lan\nUser=u\nPasswordFile=open\n");
  EXPECT_TRUE(read.problems.empty());
  ASSERT_EQ(read.warnings.size(), 2u);
  EXPECT_NE(read.warnings[0].find("can be read by other users"), std::string::npos);
  EXPECT_NE(read.warnings[1].find("unencrypted"), std::string::npos);
  for (const auto& line : read.warnings)  // the password itself is nowhere
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

// What the settings page saves is what the host reads at its start, and it reads back unchanged.
TEST(MqttSettings, TheSettingsPageWritesWhatTheHostReads) {
  SettingsFolder folder;
  // With no file, the loaded form equals the default form.
  EXPECT_EQ(loadMqttSettingsForm(folder.home.path()), MqttSettingsForm{});
  MqttSettingsForm form;
  form.host = "broker.lan";
  form.port = "8883";
  form.user = "cam";
  form.passwordFile = "mqtt.secret";
  form.clientId = "garage";
  form.topicPrefix = "home/snap";
  folder.file("mqtt.secret", "pw\n");
  // true says a password is given, and the User satisfies that rule.
  EXPECT_TRUE(checkMqttSettingsForm(form, true).empty());
  saveMqttSettingsForm(folder.home.path(), form);
  // Fields left empty were removed on save and come back as defaults, so the loaded form equals
  // the saved one.
  EXPECT_EQ(loadMqttSettingsForm(folder.home.path()), form);
  // The machine name "x" goes unused, because ClientId is set.
  const auto read = readMqttSettings(folder.home.path(), "x");
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(read.settings.host, "broker.lan");
  EXPECT_EQ(read.settings.port, 8883);
  // The password comes from mqtt.secret beside mqtt.ini, first line only, with its line end
  // removed.
  EXPECT_EQ(read.settings.password, "pw");
  EXPECT_EQ(read.settings.clientId, "garage");
  EXPECT_EQ(read.settings.topicPrefix, "home/snap");
  EXPECT_EQ(passwordFileOf(folder.home.path(), form), folder.home.path() / "mqtt.secret");
}

}  // namespace
}  // namespace sw::mqtt
