// What a concern keeps per session (its open forks, its open volumes, a
// login in progress ...), held by the session as an opaque part. Only the
// concern knows its part's type; the session creates it on first use
// (BAFPSession::Part), guards it with the session's lock, hands it over
// when a reconnecting client takes over an old session, and destroys it
// with the session.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

// One part of each kind per session, and one type of part per kind. A
// session's parts are destroyed in this order: forks are closed (and
// resource forks written back) and desktop databases closed before the
// session lets go of the volumes they live on.
enum class SessionPartKind : size_t {
  kForks,
  kDesktops,
  kVolumes,
  kLoginExchange,
  kAccountCheck,
  kEnumerationCursor,
};
inline constexpr size_t kSessionPartKinds = static_cast<size_t>(SessionPartKind::kEnumerationCursor) + 1;

class SessionPart {
 public:
  SessionPart() = default;
  SessionPart(const SessionPart&) = delete;
  SessionPart& operator=(const SessionPart&) = delete;
  virtual ~SessionPart() = default;

  // A reconnecting client takes over its old session: this part (of the
  // old session) hands what it holds to `heir`, the same kind of part of
  // the new session, making it when the new session has none yet. Both
  // sessions are locked. By default nothing is handed over.
  virtual void HandOver(std::unique_ptr<SessionPart>& /*heir*/) {}
};

// A part that is a single value of the concern's own type.
template <class T, SessionPartKind K>
struct SessionValue final : SessionPart {
  static constexpr SessionPartKind kKind = K;
  T value;
};

// A session's part reached under the session's lock, which is held while
// this lives, normally for one call: session->Part<ForkTable>()->CloseFile(ref).
template <class T>
class LockedPart {
 public:
  LockedPart(std::unique_lock<std::recursive_mutex> guard, T& part) : fGuard(std::move(guard)), fPart(part) {}
  T* operator->() const { return &fPart; }
  T& operator*() const { return fPart; }

 private:
  std::unique_lock<std::recursive_mutex> fGuard;
  T& fPart;
};
