// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace sw {

class TempHomeForTest {
 public:
  TempHomeForTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "snapwatch-host-XXXXXX");
    if (!mkdtemp(pattern.data())) throw std::filesystem::filesystem_error("mkdtemp", {});
    path_ = pattern;
  }
  ~TempHomeForTest() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempHomeForTest(const TempHomeForTest&) = delete;
  TempHomeForTest& operator=(const TempHomeForTest&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace sw
