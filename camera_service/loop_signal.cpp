#include "camera_service/loop_signal.h"

#include <kj/async.h>

#include <mutex>

namespace sw::cameras {

struct LoopSignal::Shared {
  std::mutex mutex;
  bool pending = false;  // raised while the handler ran: it runs again
  bool fired = false;    // the loop was woken and has not run the handler yet
  bool closed = false;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> fulfiller;

  void raise() {
    std::lock_guard lock(mutex);
    if (closed || fired) return;
    if (fulfiller) {
      fulfiller->fulfill();
      fulfiller = nullptr;
      fired = true;
    } else {
      pending = true;
    }
  }
};

struct LoopSignal::Waiting {
  Waiting(std::shared_ptr<Shared> shared, std::function<void()> handler)
      : shared(std::move(shared)),
        handler(std::move(handler)),
        task(next().eagerlyEvaluate(nullptr)) {}

  // Waits for a raise, runs the handler, waits again: a chain of promises, each continuing
  // the one before.
  kj::Promise<void> next() {
    auto paf = kj::newPromiseAndCrossThreadFulfiller<void>();
    {
      std::lock_guard lock(shared->mutex);
      if (shared->pending) {
        shared->pending = false;
        paf.promise = kj::Promise<void>(kj::READY_NOW);
      } else {
        shared->fulfiller = kj::mv(paf.fulfiller);
      }
    }
    return paf.promise.then([this] {
      {
        std::lock_guard lock(shared->mutex);
        shared->fired = false;
      }
      // The handler's own errors are its business: the signal keeps working.
      try {
        handler();
      } catch (...) {
      }
      return next();
    });
  }

  std::shared_ptr<Shared> shared;
  std::function<void()> handler;
  kj::Promise<void> task;
};

LoopSignal::LoopSignal(std::function<void()> handler)
    : shared_(std::make_shared<Shared>()),
      waiting_(std::make_unique<Waiting>(shared_, std::move(handler))) {}

LoopSignal::~LoopSignal() {
  // The wait goes first, then what a raise would fulfil.
  waiting_.reset();
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->fulfiller = nullptr;
}

std::function<void()> LoopSignal::raiser() const {
  return [shared = shared_] { shared->raise(); };
}

}  // namespace sw::cameras
