// The plug-in program in its own process: created by ProgID through the broker, driven by a
// host object of this process, and creating its servers by ProgID in turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "common/class_registry.h"
#include "platform/broker/broker.h"
#include "platform/broker/event_loop.h"
#include "platform/host/host_object.h"
#include "platform/host/temp_home_for_test.h"

namespace sw {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kBound = 20s;  // reached only when something is broken

// Registers the program and the stand-in servers in a class file of `home`, for this process
// and the processes it starts.
void registerClasses(const TempHomeForTest& home) {
  const auto classes = home.path() / "config" / "classes.reg";
  std::filesystem::create_directories(home.path() / "config");
  ClassRegistry registry(classes);
  registry.registerLocalServer("hspi_Snapwatch.hspi", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C5D}",
                               "Snapwatch plug-in", PLUGIN_PROGRAM);
  registry.registerLocalServer("Grabworks.CaptureUtil", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C61}",
                               "test capture server", TEST_SERVERS);
  registry.registerLocalServer("Annotex.ImageUtil", "{5A7C3E10-2B4D-4F6A-8C9E-0D1F2A3B4C62}",
                               "test annotation server", TEST_SERVERS);
  setenv("SNAPWATCH_CLASSES", classes.c_str(), 1);
  setenv("SNAPWATCH_HOME", home.path().c_str(), 1);
  std::ofstream(home.path() / "config" / "hspi_Snapwatch.ini")
      << "[Options]\nMsgLevel=1\n[Settings]\nCameraDeviceType=Camera\n";
}

TEST(PluginProcess, TheHostDrivesThePluginWhichStartsItsServers) {
  TempHomeForTest home;
  registerClasses(home);

  broker::EventLoop loop;
  ManualClock clock;
  std::vector<std::string> lines;
  HostOptions options;
  options.logOutput = [&lines](std::string_view line) { lines.emplace_back(line); };
  auto host = createHost(home.path(), clock, std::move(options));
  DeviceRecord camera;
  camera.location = "Yard";
  camera.name = "Porch";
  camera.hc = "A";
  camera.dc = "1";
  camera.devTypeString = "Camera";
  host->addDevice(camera);
  auto logged = [&lines](std::string_view text) {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  };

  {
    ObjectRef plugin = broker::createObject("hspi_Snapwatch.hspi");
    callMethod(plugin, "RegisterCallback", {host->callback()});
    EXPECT_TRUE(logged("[Snapwatch Info] hspi_Snapwatch - register callback complete."));
    EXPECT_EQ(callMethod(plugin, "InitIO", {int32_t{0}}).toText(), "");
    EXPECT_EQ(callMethod(plugin, "name").toText(), "Snapwatch");
    ASSERT_EQ(host->devices().size(), 2u);
    EXPECT_EQ(host->devices()[1].name, "Main Alarm");

    callMethod(plugin, "TakePicture", {"Yard Porch"});
    EXPECT_TRUE(logged("[Test Grabworks] TakePicture Yard Porch in process "));
    EXPECT_FALSE(logged("in process " + std::to_string(::getpid())));
    EXPECT_EQ(host->deviceByCode("A1")->status, kDeviceStatusOn);
    // The capture server's event reaches the plug-in's handler, which drops both servers.
    EXPECT_TRUE(loop.runUntil(
        [&] { return logged("oCapture_CaptureError - shuting down utilities - Retry Count is 0"); },
        kBound));
    EXPECT_EQ(callMethod(plugin, "CaptureStatus").toInteger(), 0);
  }
  // Releasing the plug-in object ends its process; the loop waits for it at its end.
}

TEST(PluginProcess, TerminatePluginEndsTheProcess) {
  TempHomeForTest home;
  registerClasses(home);
  broker::EventLoop loop;
  ManualClock clock;
  auto host = createHost(home.path(), clock, HostOptions{.logOutput = [](std::string_view) {}});
  ObjectRef plugin = broker::createObject("hspi_Snapwatch.hspi");
  callMethod(plugin, "RegisterCallback", {host->callback()});
  const pid_t pid = broker::serverProcessId("hspi_Snapwatch.hspi");
  ASSERT_NE(pid, 0);
  // The process ends inside the call: the caller sees the connection go.
  EXPECT_THROW(callMethod(plugin, "TerminatePlugin"), AutomationError);
  EXPECT_TRUE(
      loop.runUntil([] { return broker::serverProcessId("hspi_Snapwatch.hspi") == 0; }, kBound));
}

}  // namespace
}  // namespace sw
