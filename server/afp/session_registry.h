// The server's sessions as the commands see them: finding a client's
// earlier session (reconnecting, ending an old session), counting them and
// telling them all something. The transport keeps the list.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

class BAFPSession;

// A session found in the registry, kept alive by holding the registry's
// lock for as long as this handle lives. Use it briefly: read a few fields,
// kill it.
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

class SessionRegistry {
 public:
  // The first live session other than `except` whose client id is exactly
  // these bytes.
  virtual LockedSession FindSessionByID(int32_t length, const signed char* id,
                                        const BAFPSession* except = nullptr) = 0;
  virtual LockedSession FindSessionByToken(int32_t token) = 0;
  virtual int32_t NumOpenSessions() const = 0;
  // Sends a DSI attention with this code to every client.
  virtual void SendGlobalAttention(uint16_t code) = 0;

 protected:
  ~SessionRegistry() = default;
};

// The server's sessions; null until the transport has started.
SessionRegistry* afpSessionRegistry();
