// Keeps the attribute overflow store free of containers whose nodes other
// programs deleted: one sweep shortly after start-up, then one a day, on a
// thread of its own so no client waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class AttributeSweeper {
 public:
  // A container changed within this long is never swept: it may belong to a
  // node that is being given it right now.
  static constexpr int64_t kMinimumIdleSeconds = 3600;

  explicit AttributeSweeper(std::chrono::seconds interval = std::chrono::hours(24));
  // Stops the thread, waiting for a sweep in progress to end.
  ~AttributeSweeper();
  AttributeSweeper(const AttributeSweeper&) = delete;
  AttributeSweeper& operator=(const AttributeSweeper&) = delete;

 private:
  void _Run();

  const std::chrono::seconds fInterval;
  std::mutex fMutex;
  std::condition_variable fWake;
  bool fStopping = false;
  std::thread fThread;
};

// One sweep over every recorded share, logged to standard error.
void afpSweepAttributeStore();
