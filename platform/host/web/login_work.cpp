/*
 * Two LoginWork kinds: one that verifies at once on the caller's stack, and one with worker
 * threads fed from a locked queue. In the threaded kind, check() runs on the loop's thread. It
 * counts the check, queues a job that holds a cross-thread fulfiller, and wakes a worker. The
 * worker verifies and fulfills, and the continuation kept in the TaskSet lowers the count and
 * calls done back on the loop. The pending counts are touched only on the loop's thread; the queue
 * and the stop flag only under the mutex.
 */
#include "platform/host/web/login_work.h"

#include <kj/async.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/web/secrets.h"

namespace sw::web {
namespace {

// An empty Verify falls back to passwordMatches, so both factories take a default-constructed one.
LoginWork::Verify orDefault(LoginWork::Verify verify) {
  if (verify) return verify;
  return [](const std::string& hash, const std::string& password) {
    return passwordMatches(hash, password);
  };
}

class InlineLoginWork final : public LoginWork {
 public:
  explicit InlineLoginWork(Verify verify) : verify_(std::move(verify)) {}
  bool check(std::string hash, std::string password, Done done, From) override {
    done(verify_(hash, password));
    return true;
  }
  size_t pending() const override { return 0; }

 private:
  Verify verify_;
};

class ThreadLoginWork final : public LoginWork, private kj::TaskSet::ErrorHandler {
 public:
  ThreadLoginWork(LoginWorkBounds bounds, Verify verify)
      : bounds_(bounds), verify_(std::move(verify)), tasks_(*this) {
    // There is at least one thread even with workers 0, so a queued job has a thread to run it.
    for (size_t i = 0; i < std::max<size_t>(bounds_.workers, 1); ++i)
      threads_.emplace_back([this] { work(); });
  }

  // Jobs still queued are dropped with their fulfillers and never verified. A worker in the middle
  // of a verify finishes it, sees stopping_, and returns before its join does.
  ~ThreadLoginWork() noexcept override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_)
      t.join();
  }

  bool check(std::string hash, std::string password, Done done, From from) override {
    // Anyone gets workers + waiting places, and known browsers get knownWaiting + 1, counted
    // apart. With the defaults 1, 8 and 4 that is nine and five.
    const size_t room = std::max<size_t>(bounds_.workers, 1) + bounds_.waiting;
    const bool known = from == From::KnownBrowser;
    if (known ? pendingKnown_ >= bounds_.knownWaiting + 1 : pendingOthers_ >= room) return false;
    auto result = kj::newPromiseAndCrossThreadFulfiller<bool>();
    // The count is raised before the job is queued, so the next check() sees it at once.
    ++(known ? pendingKnown_ : pendingOthers_);
    tasks_.add(result.promise.then([this, known, done = std::move(done)](bool matches) {
      --(known ? pendingKnown_ : pendingOthers_);
      done(matches);
    }));
    {
      std::lock_guard lock(mutex_);
      Job job{std::move(hash), std::move(password), kj::mv(result.fulfiller)};
      // A known browser's check goes ahead of the others waiting.
      if (known) {
        // Pushed to the front, a later known check also goes ahead of earlier known ones.
        queue_.push_front(std::move(job));
      } else {
        queue_.push_back(std::move(job));
      }
    }
    wake_.notify_one();
    return true;
  }

  size_t pending() const override { return pendingOthers_ + pendingKnown_; }

 private:
  struct Job {
    std::string hash, password;
    kj::Own<kj::CrossThreadPromiseFulfiller<bool>> fulfiller;
  };

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        // A stop wins over queued jobs; the destructor has already cleared them.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      bool matches = false;
      // A verify that throws counts as no match, so the promise is still fulfilled and the count
      // still goes down.
      try {
        matches = verify_(job.hash, job.password);
      } catch (...) {
      }
      job.fulfiller->fulfill(kj::cp(matches));
    }
  }

  // A check dropped at the end: nothing waits for its count any more.
  void taskFailed(kj::Exception&&) override {}

  LoginWorkBounds bounds_;
  Verify verify_;
  size_t pendingOthers_ = 0, pendingKnown_ = 0;  // the loop's thread only
  kj::TaskSet tasks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they stop before the rest goes
};

}  // namespace

std::unique_ptr<LoginWork> threadLoginWork(LoginWorkBounds bounds, LoginWork::Verify verify) {
  return std::make_unique<ThreadLoginWork>(bounds, orDefault(std::move(verify)));
}

std::unique_ptr<LoginWork> inlineLoginWork(LoginWork::Verify verify) {
  return std::make_unique<InlineLoginWork>(orDefault(std::move(verify)));
}

}  // namespace sw::web
