/*
 * Watches folders through one inotify queue that is read on the event loop. The constructor opens
 * the queue and starts readEvents, which drains the queue and then waits on the fd observer again.
 * Each event goes through handle, which maps the watch descriptor back to its folder and passes
 * the file's path to the callback. watch() brings the descriptor map in line with the wanted
 * folders. If the queue cannot be opened, a warning is logged and every folder is given back as
 * missing.
 */
#include "platform/host/mqtt/folder_watch.h"

#include <kj/async-io.h>
#include <kj/async-unix.h>
#include <kj/async.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/broker/event_loop.h"

namespace sw::mqtt {
namespace {

// Lexical normalization keeps a trailing separator as an empty filename, and taking the parent
// drops it; the root is left as is. For example, "/a/b/" becomes "/a/b", while "/" stays "/".
std::filesystem::path normalFolder(const std::filesystem::path& folder) {
  auto path = folder.lexically_normal();
  // "/a/b/" and "/a/b" are one folder.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
    path = path.parent_path();
  return path;
}

}  // namespace

struct FolderWatch::Impl final : private kj::TaskSet::ErrorHandler {
  Impl(broker::EventLoop& loop, std::function<void(const std::filesystem::path&)> written,
       LogSink log)
      : written(std::move(written)), log(std::move(log)), tasks(*this) {
    // The queue is non-blocking so readEvents can read until EAGAIN. If init fails, fd stays empty
    // and watch() adds no watches.
    const int queue = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (queue < 0) {
      warn(std::string("cannot watch folders: ") + std::strerror(errno));
      return;
    }
    fd = kj::AutoCloseFd(queue);
    observer = kj::heap<kj::UnixEventPort::FdObserver>(loop.asyncIo().unixEventPort, queue,
                                                       kj::UnixEventPort::FdObserver::OBSERVE_READ);
    readEvents();
  }

  std::function<void(const std::filesystem::path&)> written;
  LogSink log;
  kj::AutoCloseFd fd;
  kj::Own<kj::UnixEventPort::FdObserver> observer;
  // Holds only descriptors that inotify_add_watch accepted; handle ignores events for any other
  // descriptor.
  std::map<int, std::filesystem::path> folders;  // by watch descriptor
  kj::TaskSet tasks;

  void warn(const std::string& line) {
    if (log) log(LogLevel::Warning, line);
  }

  void taskFailed(kj::Exception&& e) override {
    warn(std::string("folder watch failed: ") + e.getDescription().cStr());
  }

  // Reads until the queue is empty (the observer only tells of new events), then waits.
  void readEvents() {
    // The buffer is aligned for inotify_event. Each record is the header followed by len bytes of
    // name, so the loop steps by sizeof(inotify_event) plus len.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // EAGAIN: empty
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        handle(*event);
      }
    }
    // Each drain arms one new wait. The task set keeps that promise alive and sends its failure to
    // taskFailed, which logs it.
    tasks.add(observer->whenBecomesReadable().then([this] { readEvents(); }));
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      warn("too many file events at once: some pictures may not be published");
      return;
    }
    auto folder = folders.find(event.wd);
    if (folder == folders.end()) return;
    if (event.mask & IN_IGNORED) {  // the folder is gone; watch() adds it again when it is back
      folders.erase(folder);
      return;
    }
    // Events on the watched folder itself carry no name (len is 0), and subfolders are skipped
    // too.
    if (event.len == 0 || (event.mask & IN_ISDIR)) return;
    const std::filesystem::path file = folder->second / event.name;
    // An exception from the callback is logged here, so the remaining events of the same read are
    // still handled.
    try {
      if (written) written(file);
    } catch (const std::exception& e) {
      warn(std::string("handling ") + file.string() + " failed: " + e.what());
    }
  }
};

FolderWatch::FolderWatch(broker::EventLoop& loop,
                         std::function<void(const std::filesystem::path&)> written, LogSink log)
    : impl_(std::make_unique<Impl>(loop, std::move(written), std::move(log))) {}

FolderWatch::~FolderWatch() = default;

std::vector<std::filesystem::path> FolderWatch::watch(
    const std::vector<std::filesystem::path>& wanted) {
  Impl& w = *impl_;
  std::set<std::filesystem::path> want;
  for (const auto& f : wanted)
    want.insert(normalFolder(f));
  // Erasing each kept folder from want leaves only the folders not yet watched; a watched folder
  // that is no longer wanted loses its watch.
  for (auto it = w.folders.begin(); it != w.folders.end();) {
    if (want.erase(it->second) == 0) {
      ::inotify_rm_watch(w.fd.get(), it->first);
      it = w.folders.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::filesystem::path> missing;
  for (const auto& folder : want) {
    // IN_ONLYDIR makes the call fail for a path that is not a directory, so such a path is given
    // back as missing, as is a path that does not exist.
    const int wd = w.fd.get() < 0 ? -1
                                  : ::inotify_add_watch(w.fd.get(), folder.c_str(),
                                                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0)
      missing.push_back(folder);
    else
      w.folders[wd] = folder;
  }
  return missing;
}

}  // namespace sw::mqtt
