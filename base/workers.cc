#include "base/workers.h"

#include <signal.h>

#include <system_error>

#include "base/temporaries.h"

std::thread start_thread(std::function<void()> work) {
  // The handler on the run's thread removes the temporary files: no other
  // thread takes the clean-up signals.
  sigset_t before;
  block_cleanup_signals(before);
  std::thread thread;
  try {
    // An exception would end the process without a word from the thread.
    thread = std::thread([work = std::move(work)] { failing_on_exception(work); });
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

void take_pipe_signal() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
}

// A thread of the pool and the work handed to it (none: idle).
struct worker_pool::worker {
  std::thread thread;
  std::function<void()> work, done;
  bool idle = false;
};

void worker_pool::serve(worker& self) {
  // What a work changes of the signals (a completing file's SIGPIPE) ends
  // with it.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  std::unique_lock<std::mutex> locked(lock_);
  for (;;) {
    changed_.wait(locked, [&] { return ending_ || self.work; });
    if (!self.work) return;
    std::function<void()> work = std::move(self.work), done = std::move(self.done);
    self.work = nullptr;
    self.done = nullptr;
    locked.unlock();
    work();
    work = nullptr;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    locked.lock();
    // Idle before it is said to be done: work handed over after that
    // finds this thread, as it would find the system's slot of a thread
    // that had ended.
    self.idle = true;
    if (!done) continue;
    locked.unlock();
    done();
    done = nullptr;
    locked.lock();
  }
}

bool worker_pool::run(std::function<void()> work, std::function<void()> done) {
  std::lock_guard<std::mutex> locked(lock_);
  for (const std::unique_ptr<worker>& each : workers_) {
    if (!each->idle) continue;
    each->idle = false;
    each->work = std::move(work);
    each->done = std::move(done);
    changed_.notify_all();
    return true;
  }
  auto fresh = std::make_unique<worker>();
  fresh->work = std::move(work);
  fresh->done = std::move(done);
  worker* self = fresh.get();
  fresh->thread = start_thread([this, self] { serve(*self); });
  if (!fresh->thread.joinable()) return false;
  workers_.push_back(std::move(fresh));
  return true;
}

void worker_pool::take_queue() {
  std::unique_lock<std::mutex> locked(queue_lock_);
  for (;;) {
    queued_.wait(locked, [&] { return ending_queue_ || !tasks_.empty(); });
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    locked.unlock();
    task();
    task = nullptr;
    locked.lock();
  }
}

bool worker_pool::queue(std::function<void()> task, std::size_t workers) {
  {
    // Tasks come from more than one thread: a file's last piece from the
    // thread that completes it, the next file's from the run's.
    std::lock_guard<std::mutex> locked(queue_lock_);
    if (!queue_started_) {
      queue_started_ = true;
      while (queue_workers_ < workers && run([this] { take_queue(); })) ++queue_workers_;
    }
    if (queue_workers_ == 0) return false;
    tasks_.push_back(std::move(task));
  }
  queued_.notify_one();
  return true;
}

worker_pool::worker_pool() = default;

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> locked(queue_lock_);
    ending_queue_ = true;
    queued_.notify_all();
  }
  {
    std::lock_guard<std::mutex> locked(lock_);
    ending_ = true;
    changed_.notify_all();
  }
  for (const std::unique_ptr<worker>& each : workers_) each->thread.join();
}

bool worker_group::run(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> locked(lock_);
    ++running_;
  }
  const bool ran = pool_.run(std::move(work), [this] {
    std::lock_guard<std::mutex> locked(lock_);
    --running_;
    changed_.notify_all();
  });
  std::lock_guard<std::mutex> locked(lock_);
  if (ran) ++started_;
  else --running_;
  return ran;
}

void worker_group::wait() {
  std::unique_lock<std::mutex> locked(lock_);
  changed_.wait(locked, [&] { return running_ == 0; });
}
