// Tells of files written in a set of folders, on the process's event loop (Linux inotify): a
// file closed after writing, or renamed into the folder (how pictures and settings files are
// replaced whole). One queue for every folder, so events come in the order they happened.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/host/mqtt/mqtt_client.h"

namespace sw::broker {
class EventLoop;
}

namespace sw::mqtt {

class FolderWatch {
 public:
  // `written` gets the full path of each file; it runs on the loop, outside fibers.
  FolderWatch(broker::EventLoop& loop, std::function<void(const std::filesystem::path&)> written,
              LogSink log);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches exactly these folders from now on. Gives the ones that cannot be watched (missing
  // yet, for instance); the caller asks again later.
  std::vector<std::filesystem::path> watch(const std::vector<std::filesystem::path>& folders);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sw::mqtt
