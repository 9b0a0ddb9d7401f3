/*
 * Exercises ClassRegistry end to end on a file in a temporary directory. It registers an
 * out-of-process server, writes an in-process class with a CurVer link and resolves both. It then
 * removes keys and checks that the other class's entries survive.
 */
#include "common/class_registry.h"

#include <gtest/gtest.h>

namespace sw {
namespace {

TEST(ClassRegistryTest, RegistersResolvesAndRemoves) {
  // The process id keeps concurrent runs apart, and clearing the directory first stops a leftover
  // file from making the first resolve succeed.
  auto dir = std::filesystem::temp_directory_path() / ("classreg_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ClassRegistry reg(dir / "config" / "classes.reg");
  EXPECT_EQ(reg.resolve("Grabworks.CaptureUtil"), std::nullopt);

  reg.registerLocalServer("Grabworks.CaptureUtil", "{C1}", "CaptureUtil", "/opt/sw/Grabworks");
  reg.write({{"Pixmill.Image.1", "@", "Image Class"},
             {"Pixmill.Image.1", "CLSID", "{P1}"},
             {"Pixmill.Image", "CLSID", "{P1}"},
             {"Pixmill.Image", "CurVer", "Pixmill.Image.1"},
             {"CLSID/{P1}/InprocServer32", "@", "/opt/sw/libpixmill.so"},
             {"CLSID/{P1}/InprocServer32", "ThreadingModel", "Apartment"}});

  // The lowercase name still resolves, showing that key lookups ignore letter case.
  auto cap = reg.resolve("grabworks.captureutil");
  ASSERT_TRUE(cap);
  EXPECT_EQ(cap->kind, ClassEntry::Kind::LocalServer);
  EXPECT_EQ(cap->server, "/opt/sw/Grabworks");
  auto img = reg.resolve("Pixmill.Image");
  ASSERT_TRUE(img);
  EXPECT_EQ(img->progId, "Pixmill.Image.1");
  EXPECT_EQ(img->kind, ClassEntry::Kind::InprocServer);
  EXPECT_EQ(reg.value("CLSID/{P1}/InprocServer32", "ThreadingModel"), "Apartment");

  reg.removeKeys({"Pixmill.Image.1", "Pixmill.Image", "CLSID/{P1}"});
  EXPECT_EQ(reg.resolve("Pixmill.Image"), std::nullopt);
  EXPECT_EQ(reg.value("CLSID/{P1}/InprocServer32", "ThreadingModel"), std::nullopt);
  EXPECT_TRUE(reg.resolve("Grabworks.CaptureUtil"));  // others untouched
  reg.unregisterClass("Grabworks.CaptureUtil", "{C1}");
  EXPECT_EQ(reg.resolve("Grabworks.CaptureUtil"), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sw
