/*
 * Keeps the tracked connections in a list under a recursive lock and sweeps them on a timer,
 * deciding for each session from its tickle and login times whether to tickle it, end it or tell
 * it of changed volumes. Lookups by client ID or token hand the held lock back inside a
 * LockedSession, so the list cannot change while the caller uses the result. A second mutex and
 * condition variable carry the ending flag and the live count: the sweep thread waits on them
 * between passes, and EndEverything sets the flag, kills every connection and waits for the count
 * to reach zero.
 */
#include "server/dsi/session_manager.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/messenger.h"
#include "platform/thread.h"
#include "server/admin/transport_settings.h"
#include "server/afp/afp_session.h"
#include "server/volume/open_volumes.h"
#include "server/volume/volume_registry.h"

std::atomic<BAFPSessMgr*> gAFPSessionMgr{nullptr};

SessionRegistry* afpSessionRegistry() { return gAFPSessionMgr.load(); }

SweepFacts afpSweepFacts(const BAFPSession& session) {
  SweepFacts facts;
  facts.opened = session.GetOpenedTime();
  facts.lastSent = session.GetLastTickleSent();
  facts.lastReceived = session.GetLastTickleRecvd();
  facts.sleeping = session.ClientIsSleeping();
  facts.loggedIn = session.HasLoggedIn();
  return facts;
}

// Example: now 200, lastSent 180, lastReceived 50, awake and logged in: 20 > 15 sends a tickle,
// and idle 150 > 120 kills the connection with no volume check; had the client been asleep, it
// would get no tickle and live until idle passed 86400.
SweepDecision afpDecideSweep(int32_t now, const SweepFacts& facts) {
  SweepDecision decision;
  decision.tickle = now - facts.lastSent > kTickleAfterSeconds && !facts.sleeping;
  const int32_t idle = now - facts.lastReceived;
  // Tickles keep a connection alive but not a client that never logs in:
  // it would hold its threads and descriptor for ever.
  const bool loginOverdue = !facts.loggedIn && now - facts.opened > kLoginLimitSeconds;
  if (idle > kIdleLimitSeconds)
    decision.kill = !facts.sleeping || idle > kSleepLimitSeconds;
  else
    decision.checkVolumes = !loginOverdue;
  // An overdue login ends the connection in either branch, even one that answers every tickle.
  decision.kill = decision.kill || loginOverdue;
  return decision;
}

BAFPSessMgr::BAFPSessMgr(bool runSweeps) {
  if (!runSweeps) return;
  SpawnThread(
      [this] {
        std::unique_lock<std::mutex> hold(fEndLock);
        // A true return means fEnding was set and ends the loop; a timeout runs one pass with the
        // end lock released, so ConnectionGone and EndEverything are not kept waiting by a pass.
        while (!fEndChanged.wait_for(hold, std::chrono::seconds(kSweepPeriodSeconds), [this] { return fEnding; })) {
          hold.unlock();
          Sweep(real_time_clock());
          hold.lock();
        }
      },
      "afp_session_mgr", kNormalPriority);
}

void BAFPSessMgr::TrackConnection(TrackedConnection* connection) {
  if (connection == nullptr) return;
  {
    std::lock_guard<std::mutex> count(fEndLock);
    // Counted before being listed, to match the ConnectionGone the connection calls as it is
    // destroyed.
    ++fLive;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(fLock);
    fConnections.push_back(connection);
    fCount.store(static_cast<int32_t>(fConnections.size()));
  }
  // Tracked after EndEverything looked at the connections: ends itself.
  bool ending;
  {
    // Read after the push: either EndEverything's kill loop saw this connection or this read sees
    // the flag, so none escapes the end; one may be killed twice.
    std::lock_guard<std::mutex> count(fEndLock);
    ending = fEnding;
  }
  if (ending) connection->KillSession(true);
}

void BAFPSessMgr::StopTracking(TrackedConnection* connection) {
  if (connection == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(fLock);
  fConnections.erase(std::remove(fConnections.begin(), fConnections.end(), connection),
                     fConnections.end());
  fCount.store(static_cast<int32_t>(fConnections.size()));
}

void BAFPSessMgr::SendGlobalAttention(uint16_t code) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  for (TrackedConnection* connection : fConnections) connection->SendAttention(code);
}

LockedSession BAFPSessMgr::FindSessionByID(int32_t length, const signed char* id,
                                           const BAFPSession* except) {
  std::unique_lock<std::recursive_mutex> lock(fLock);
  for (TrackedConnection* connection : fConnections) {
    BAFPSession* session = connection->GetAFPSessionObject();
    // The lock moves into the result, found or not, so the list stays locked until the
    // LockedSession is let go; except keeps a session from finding itself.
    if (session != nullptr && session != except && session->HasClientID(length, id)) return LockedSession(std::move(lock), session);
  }
  return LockedSession(std::move(lock), nullptr);
}

LockedSession BAFPSessMgr::FindSessionByToken(int32_t token) {
  std::unique_lock<std::recursive_mutex> lock(fLock);
  for (TrackedConnection* connection : fConnections) {
    BAFPSession* session = connection->GetAFPSessionObject();
    if (session != nullptr && session->GetToken() == token) return LockedSession(std::move(lock), session);
  }
  return LockedSession(std::move(lock), nullptr);
}

int32_t BAFPSessMgr::NumOpenSessions() const { return fCount.load(); }

// Example: cap 2, admitted 1: the exchange makes it 2 and admits, and the next caller reads 2 and
// is refused. A failed exchange reloads admitted and checks the cap again.
bool BAFPSessMgr::AdmitSession() {
  int32_t admitted = fAdmitted.load();
  do {
    if (admitted >= gAFPConnectionCap.load()) return false;
  } while (!fAdmitted.compare_exchange_weak(admitted, admitted + 1));
  return true;
}

void BAFPSessMgr::ReleaseSession() { fAdmitted.fetch_sub(1); }

void BAFPSessMgr::Sweep(int32_t now) {
  std::lock_guard<std::recursive_mutex> guard(fLock);
  // Taken first, so a volume changed during the pass is announced next time
  // instead of being cleared unannounced.
  const std::vector<ChangedVolume> changed = TakeChangedVolumes();
  for (TrackedConnection* connection : fConnections) {
    BAFPSession* session = connection->GetAFPSessionObject();
    if (session == nullptr) continue;
    const SweepDecision decision = afpDecideSweep(now, afpSweepFacts(*session));
    if (decision.tickle) connection->PostTickle();
    // KillSession does not take the connection off the list; that waits for StopTracking.
    if (decision.kill) connection->KillSession(true);
    if (decision.checkVolumes) AnnounceChangedVolumes(connection, session, changed);
  }
}

std::vector<BAFPSessMgr::ChangedVolume> BAFPSessMgr::TakeChangedVolumes() {
  std::vector<ChangedVolume> changed;
  std::lock_guard<std::recursive_mutex> volumes(gAFPVolumeListLock);
  if (gAFPVolumeList == nullptr) return changed;
  for (const VolumeRef& volume : *gAFPVolumeList) {
    VolumeChanges changes = volume->TakeChanges();
    if (changes.any) changed.emplace_back(volume, std::move(changes));
  }
  return changed;
}

void BAFPSessMgr::AnnounceChangedVolumes(TrackedConnection* connection, BAFPSession* session,
                                         const std::vector<ChangedVolume>& changed) {
  for (const auto& [volume, changes] : changed)
    if (changes.NewsFor(session->GetToken()) && session->Part<OpenVolumes>()->HasVolumeOpen(volume.get()))
      connection->SendAttention(kAttentionVolumeChanged);
}

void BAFPSessMgr::FlushConnections(int64_t timeoutUs) {
  std::vector<BMessenger> targets;
  {
    std::lock_guard<std::recursive_mutex> guard(fLock);
    // Messengers are copied under fLock and waited on after it is released; each wait may take
    // timeoutUs, so n slow connections can take up to n times that.
    for (TrackedConnection* connection : fConnections) targets.push_back(connection->WriterMessenger());
  }
  // The looper handles this after everything posted before it; its default
  // answer (not understood) releases the wait.
  constexpr uint32_t kFlushMarker = FourCC("flsh");
  for (const BMessenger& target : targets) {
    BMessage reply;
    target.SendMessage(BMessage(kFlushMarker), &reply, timeoutUs);
  }
}

void BAFPSessMgr::ConnectionGone() {
  std::lock_guard<std::mutex> count(fEndLock);
  // The last one wakes EndEverything; the sweep thread wakes too, sees fEnding unchanged and waits
  // out the rest of its period.
  if (--fLive == 0) fEndChanged.notify_all();
}

bool BAFPSessMgr::EndEverything(int64_t timeoutUs) {
  {
    std::lock_guard<std::mutex> ending(fEndLock);
    fEnding = true;
  }
  fEndChanged.notify_all();
  {
    std::lock_guard<std::recursive_mutex> guard(fLock);
    // Kills are only asked for here; the wait below counts the ConnectionGone calls that follow
    // them.
    for (TrackedConnection* connection : fConnections) connection->KillSession(true);
  }
  std::unique_lock<std::mutex> hold(fEndLock);
  // True at once if nothing is live; false if the timeout ends with connections still alive.
  return fEndChanged.wait_for(hold, std::chrono::microseconds(timeoutUs), [this] { return fLive == 0; });
}
