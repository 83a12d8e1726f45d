#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/status.h"

namespace {

std::atomic<thread_id> gNextThreadID{1};
thread_local thread_id tCurrentThreadID = 0;

// Maps the platform priority onto a nice value. Raising priority needs
// CAP_SYS_NICE; without it the thread simply keeps the default.
int NiceForPriority(int32_t priority) {
  if (priority >= 100) return -10;
  if (priority > kNormalPriority) return -5;
  if (priority < kNormalPriority) return 5;
  return 0;
}

void ApplyPriority(int32_t priority) {
  const int nice = NiceForPriority(priority);
  if (nice != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

}  // namespace

void KernelThreadName(const char* name, char out[16]) {
  std::string full = name != nullptr ? name : "";
  if (full.size() > 15) {
    const size_t bracket = full.rfind('[');
    if (bracket != std::string::npos && full.back() == ']' && full.size() - bracket < 15) {
      const std::string suffix = full.substr(bracket);
      full = full.substr(0, 15 - suffix.size()) + suffix;
    } else {
      full.resize(15);
    }
  }
  std::memset(out, 0, 16);
  std::memcpy(out, full.data(), full.size());
}

thread_id CurrentThreadID() { return tCurrentThreadID; }

namespace {

// What a new thread needs to start; it owns this once it runs.
struct ThreadStart {
  std::function<void()> body;
  int32_t priority;
  thread_id id;
  char name[16];
};

// The threads started and not yet through their bodies. Never destroyed:
// threads still ending may use it while the process leaves.
struct RunningThreads {
  std::mutex lock;
  std::condition_variable ended;
  int64_t count = 0;
};

RunningThreads& Running() {
  static auto* running = new RunningThreads();
  return *running;
}

void* RunThread(void* argument) {
  {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    tCurrentThreadID = start->id;
    pthread_setname_np(pthread_self(), start->name);
    ApplyPriority(start->priority);
    start->body();
  }
  RunningThreads& running = Running();
  std::lock_guard<std::mutex> guard(running.lock);
  if (--running.count == 0) running.ended.notify_all();
  return nullptr;
}

}  // namespace

thread_id SpawnThread(std::function<void()> body, const char* name, int32_t priority) {
  const thread_id id = gNextThreadID.fetch_add(1);
  auto start = std::make_unique<ThreadStart>();
  start->body = std::move(body);
  start->priority = priority;
  start->id = id;
  KernelThreadName(name, start->name);
  // Started detached through pthreads directly: a thread that cannot be
  // made (threads or memory used up) is a status, not an exception.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return B_NO_MEMORY;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  RunningThreads& running = Running();
  {
    std::lock_guard<std::mutex> guard(running.lock);
    ++running.count;
  }
  const int error = pthread_create(&thread, &attributes, RunThread, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::lock_guard<std::mutex> guard(running.lock);
    --running.count;
    return B_NO_MEMORY;
  }
  start.release();  // the thread owns it now (and may have ended already)
  return id;
}

bool WaitForSpawnedThreads(int64_t timeoutMicroseconds) {
  RunningThreads& running = Running();
  std::unique_lock<std::mutex> hold(running.lock);
  return running.ended.wait_for(hold, std::chrono::microseconds(timeoutMicroseconds),
                                [&] { return running.count == 0; });
}
