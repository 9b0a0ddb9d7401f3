// A camera for the service's tests: a capture device whose connects the test answers (opened,
// refused with a reason, or held until the test lets them go), and whose frames and stream's
// end the test sends. The test keeps a Camera; every device made for it reports there.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/automation_error.h"
#include "platform/capture/capture_device.h"

namespace sw::cameras::testing {

struct FakeCamera {
  std::mutex mutex;
  std::condition_variable changed;
  // How the next connects answer, in turn; empty: opened. A text is the reason of a refusal;
  // "hold" keeps the connect waiting until release().
  std::deque<std::string> answers;
  bool released = false;
  int connects = 0;  // connects begun
  int disconnects = 0;
  bool streaming = false;
  capture::FrameStream stream;  // of the device connected now

  void answer(std::vector<std::string> next) {
    std::lock_guard lock(mutex);
    answers.insert(answers.end(), next.begin(), next.end());
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Sends a frame of `bytes` bytes that arrived at `arrived`, as the device's thread would.
  bool send(capture::SteadyTime arrived, size_t bytes = 1000, int32_t width = 640) {
    std::unique_lock lock(mutex);
    if (!streaming || !stream.frame) return false;
    auto frame = stream.frame;
    lock.unlock();
    frame({std::make_shared<const std::string>(bytes, 'j'), width, width * 3 / 4, arrived});
    return true;
  }
  // The camera drops the stream.
  void drop(const std::string& why) {
    std::unique_lock lock(mutex);
    auto ended = stream.ended;
    streaming = false;
    lock.unlock();
    if (ended) ended(why);
  }
  int connectsSoFar() {
    std::lock_guard lock(mutex);
    return connects;
  }
};

class FakeStreamDevice final : public capture::CaptureDevice {
 public:
  explicit FakeStreamDevice(std::shared_ptr<FakeCamera> camera) : camera_(std::move(camera)) {}
  std::string name() const override { return "fake:camera"; }
  std::string version() const override { return "fake 1"; }
  void set(capture::VideoSetting, int32_t) override {}
  int32_t get(capture::VideoSetting) const override { return 0; }
  void setFrameSize(int32_t, int32_t) override {}
  bool streamFrames(capture::FrameStream stream) override {
    stream_ = std::move(stream);
    return true;
  }
  void connect() override {
    std::unique_lock lock(camera_->mutex);
    ++camera_->connects;
    camera_->changed.notify_all();
    std::string answer;
    if (!camera_->answers.empty()) {
      answer = camera_->answers.front();
      camera_->answers.pop_front();
    }
    if (answer == "hold") {
      camera_->changed.wait(lock, [this] { return camera_->released; });
      answer.clear();
    }
    if (!answer.empty()) raiseError(kErrPathFileAccess, "fake:camera: " + answer);
    connected_ = true;
    camera_->streaming = true;
    camera_->stream = stream_;
  }
  void disconnect() override {
    std::lock_guard lock(camera_->mutex);
    if (connected_) ++camera_->disconnects;
    connected_ = false;
    camera_->streaming = false;
    camera_->stream = {};
  }
  bool connected() const override { return connected_; }
  int32_t signalStatus() override {
    return connected_ ? capture::kSignalGood : capture::kSignalPoor;
  }
  void captureStill(const std::filesystem::path&, int32_t) override {}

 private:
  std::shared_ptr<FakeCamera> camera_;
  capture::FrameStream stream_;
  bool connected_ = false;
};

}  // namespace sw::cameras::testing
