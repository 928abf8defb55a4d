// Unit tests of the run's pool of workers: every work runs with the
// clean-up signals blocked, however the caller's or an earlier work's
// mask stands; an idle worker is used again before a thread is started;
// a group's wait and the pool's end wait for the work handed to them; an
// exception from a work ends the run with its message.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/temporaries.h"
#include "base/workers.h"

namespace {

bool cleanup_signals_blocked() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  for (int signal_number : CLEANUP_SIGNALS)
    if (sigismember(&mask, signal_number) != 1) return false;
  return true;
}

TEST(Workers, EveryWorkRunsWithTheCleanupSignalsBlocked) {
  sigset_t none, before;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &before);
  worker_pool pool;
  bool first = false, again = false, queued = false;
  {
    worker_group group(pool);
    ASSERT_TRUE(group.run([&] {
      first = cleanup_signals_blocked();
      // A work that lets SIGPIPE in, as a completing file does.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    }));
    group.wait();
    ASSERT_TRUE(group.run([&] { again = cleanup_signals_blocked(); }));
  }
  std::atomic<bool> done{false};
  ASSERT_TRUE(pool.queue([&] {
    queued = cleanup_signals_blocked();
    done = true;
  }, 2));
  while (!done) std::this_thread::yield();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_TRUE(first);
  EXPECT_TRUE(again) << "a worker used again keeps a mask an earlier work changed";
  EXPECT_TRUE(queued);
  bool own_thread = false;
  std::thread thread = start_thread([&] { own_thread = cleanup_signals_blocked(); });
  ASSERT_TRUE(thread.joinable());
  thread.join();
  EXPECT_TRUE(own_thread);
}

TEST(Workers, AnIdleWorkerIsUsedAgainBeforeAThreadStarts) {
  worker_pool pool;
  std::set<std::thread::id> threads;
  worker_group group(pool);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(group.run([&] { threads.insert(std::this_thread::get_id()); }));
    group.wait();
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(group.started(), 5u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Workers, TheWaitsCoverEveryWorkHandedOver) {
  std::atomic<int> ran{0};
  std::mutex lock;
  std::set<std::thread::id> queue_threads;
  {
    worker_pool pool;
    {
      worker_group group(pool);
      // Works that wait for one another: each has a thread of its own.
      std::atomic<int> arrived{0};
      for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(group.run([&] {
          ++arrived;
          while (arrived < 4) std::this_thread::yield();
          ++ran;
        }));
    }
    EXPECT_EQ(ran, 4);
    for (int i = 0; i < 200; ++i)
      ASSERT_TRUE(pool.queue([&] {
        {
          std::lock_guard<std::mutex> locked(lock);
          queue_threads.insert(std::this_thread::get_id());
        }
        ++ran;
      }, 3));
  }
  // The pool's end waits for what its queue still held.
  EXPECT_EQ(ran, 204);
  EXPECT_LE(queue_threads.size(), 3u);
}

TEST(WorkersDeathTest, AWorksExceptionEndsTheRunWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        worker_pool pool;
        worker_group group(pool);
        group.run([] { throw std::runtime_error("broken"); });
        group.wait();
      },
      testing::ExitedWithCode(255), "^can't go on: broken\n$");
  EXPECT_EXIT(
      {
        std::thread thread = start_thread([] { throw std::bad_alloc(); });
        thread.join();
      },
      testing::ExitedWithCode(255), "^out of memory\n$");
}

}  // namespace
