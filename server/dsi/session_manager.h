// BAFPSessMgr: the list of live connections and the housekeeping thread
// that tickles quiet clients, ends silent ones and announces changed
// volumes. It also answers questions about all sessions at once.
//
// Lock order: the manager lock, then gAFPVolumeListLock, then a session's
// lock. Nothing takes them in another order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/messenger.h"
#include "server/afp/session_registry.h"
#include "server/afp/session_transport.h"
#include "server/volume/afp_volume.h"

class BAFPSession;

// What the manager needs of a connection it tracks: its session, a tickle,
// an attention, an end, and a way to wait until it has written what it
// was given.
class TrackedConnection : public SessionTransport {
 public:
  virtual BAFPSession* GetAFPSessionObject() const = 0;
  // Sends a DSI Tickle (asynchronously).
  virtual void PostTickle() = 0;
  // The looper that writes the connection's server requests.
  virtual BMessenger WriterMessenger() = 0;

 protected:
  ~TrackedConnection() = default;
};

inline constexpr int32_t kSweepPeriodSeconds = 15;
inline constexpr int32_t kTickleAfterSeconds = 15;
// The one idle rule: a client silent this long that has not announced sleep
// loses its connection.
inline constexpr int32_t kIdleLimitSeconds = 120;
// A connection not logged in this long after it was accepted is ended.
inline constexpr int32_t kLoginLimitSeconds = 60;
inline constexpr int32_t kSleepLimitSeconds = 86400;
// Attention: the contents of an open volume changed.
inline constexpr uint16_t kAttentionVolumeChanged = 0x3001;

// What a sweep knows of one session (times in seconds of the real-time
// clock).
struct SweepFacts {
  int32_t opened = 0;
  int32_t lastSent = 0;
  int32_t lastReceived = 0;
  bool sleeping = false;
  bool loggedIn = false;  // a login has completed at some point
};
SweepFacts afpSweepFacts(const BAFPSession& session);

// What one sweep does with one connection.
struct SweepDecision {
  bool tickle = false;
  bool kill = false;
  bool checkVolumes = false;
};
SweepDecision afpDecideSweep(int32_t now, const SweepFacts& facts);

class BAFPSessMgr : public SessionRegistry {
 public:
  // With `runSweeps`, starts the thread "afp_session_mgr" that sweeps every
  // 15 seconds.
  explicit BAFPSessMgr(bool runSweeps = true);
  virtual ~BAFPSessMgr() = default;
  BAFPSessMgr(const BAFPSessMgr&) = delete;
  BAFPSessMgr& operator=(const BAFPSessMgr&) = delete;

  virtual void TrackConnection(TrackedConnection* connection);
  virtual void StopTracking(TrackedConnection* connection);
  // The last thing a tracked connection does as it is destroyed.
  void ConnectionGone();
  void SendGlobalAttention(uint16_t code) override;
  LockedSession FindSessionByID(int32_t length, const signed char* id,
                                const BAFPSession* except = nullptr) override;
  LockedSession FindSessionByToken(int32_t token) override;
  int32_t NumOpenSessions() const override;

  // A connection asks to open its DSI session: true (and counted) while
  // fewer than gAFPConnectionCap are open. ReleaseSession undoes an admission.
  bool AdmitSession();
  void ReleaseSession();

  // One housekeeping pass at the given clock reading (seconds).
  void Sweep(int32_t now);
  // Waits (up to timeoutUs per connection) until every connection has
  // written what was posted to it before this call, e.g. a global attention
  // before the process exits.
  void FlushConnections(int64_t timeoutUs);
  // As the server stops: the sweeps end, and every connection is ended.
  // Then waits up to `timeoutUs` until all are gone; false if some are not.
  bool EndEverything(int64_t timeoutUs);

 private:
  // The volumes changed since the last pass with who changed them, their
  // marks cleared.
  using ChangedVolume = std::pair<VolumeRef, VolumeChanges>;
  static std::vector<ChangedVolume> TakeChangedVolumes();
  // Tells the session of each changed volume it has open, unless the
  // changes were all its own.
  static void AnnounceChangedVolumes(TrackedConnection* connection, BAFPSession* session,
                                     const std::vector<ChangedVolume>& changed);

  mutable std::recursive_mutex fLock;
  std::vector<TrackedConnection*> fConnections;
  // Sweeps wait on this between passes; EndEverything wakes them to end,
  // and waits here for the last connection to be gone.
  std::mutex fEndLock;
  std::condition_variable fEndChanged;
  bool fEnding = false;
  int32_t fLive = 0;  // connections tracked and not yet destroyed
  std::atomic<int32_t> fCount{0};
  std::atomic<int32_t> fAdmitted{0};
};

// The session manager, set once networking has started.
extern std::atomic<BAFPSessMgr*> gAFPSessionMgr;
