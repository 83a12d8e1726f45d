// Finding another session of this server, for the commands that act on a
// client's earlier session (reconnecting, ending an old session). The
// transport keeps the list of sessions; this is what the commands see of it.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

class BAFPSession;

// A session found by a finder, kept alive by holding the finder's lock for
// as long as this handle lives. Use it briefly: read a few fields, kill it.
class LockedSession {
 public:
  LockedSession() = default;
  LockedSession(std::unique_lock<std::recursive_mutex> lock, BAFPSession* session)
      : fLock(std::move(lock)), fSession(session) {}
  BAFPSession* get() const { return fSession; }
  BAFPSession* operator->() const { return fSession; }
  explicit operator bool() const { return fSession != nullptr; }

 private:
  std::unique_lock<std::recursive_mutex> fLock;
  BAFPSession* fSession = nullptr;
};

class SessionFinder {
 public:
  // The first live session other than `except` whose client id is exactly
  // these bytes.
  virtual LockedSession FindSessionByID(int32_t length, const signed char* id,
                                        const BAFPSession* except = nullptr) = 0;
  virtual LockedSession FindSessionByToken(int32_t token) = 0;

 protected:
  ~SessionFinder() = default;
};

// The server's sessions; null until the transport has started.
SessionFinder* afpSessionFinder();
