// BAFPSession: everything the server knows about one client — request ids
// and tickle times, login state, reconnect data — and, as parts it owns,
// what each concern keeps for the client (what it has open, a login in
// progress). Handlers run on the connection's receive thread; the session
// manager and other connections read the transport and reconnect fields,
// which are therefore atomic or locked, and reach parts under the lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/afp/login_type.h"
#include "server/afp/session_part.h"
#include "server/afp/session_transport.h"

inline constexpr int32_t kMaxUserNameLength = 128;
// The AFP version codes of "AFP2.2" and "AFP3.2"; versions count up from 1,
// 0 is none.
inline constexpr signed char kAFPVersion22 = 1;
inline constexpr signed char kAFPVersion32 = 4;

// Attention sent to a session that is ended on purpose: server going down,
// do not reconnect.
inline constexpr uint16_t kAttentionSessionKilled = 0x9000;

class BAFPSession {
 public:
  // `connection` may be null (a session without transport, as in tests).
  explicit BAFPSession(SessionTransport* connection);
  virtual ~BAFPSession();
  BAFPSession(const BAFPSession&) = delete;
  BAFPSession& operator=(const BAFPSession&) = delete;

  // Request ids. The first client request fixes the starting point; each
  // later one must carry the next number; after id 0 a new start is taken.
  virtual uint16_t GetNextClientRequestID(uint16_t received);
  virtual uint16_t GetCurrentRequestID() const;
  virtual uint16_t GetNextServerRequestID();
  // Client requests received so far (receive thread only).
  uint64_t GetRequestCount() const { return fRequestCount; }

  // The concern's part of kind T::kKind, made on first use, under the
  // session's lock (see LockedPart).
  template <class T>
  LockedPart<T> Part() {
    std::unique_lock<std::recursive_mutex> guard(fLock);
    std::unique_ptr<SessionPart>& part = fParts[static_cast<size_t>(T::kKind)];
    if (!part) part = std::make_unique<T>();
    return LockedPart<T>(std::move(guard), static_cast<T&>(*part));
  }

  // Reconnect data.
  virtual void SetClientID(int32_t length, const signed char* id);
  virtual std::vector<signed char> GetClientID() const;
  // True when the client id is exactly these `length` bytes.
  virtual bool HasClientID(int32_t length, const signed char* id) const;
  virtual void SetAFPTimeStamp(uint32_t stamp);
  virtual uint32_t GetAFPTimeStamp() const;
  virtual int32_t GetToken() const;

  // Sends attention 0x9000 and ends the connection; returns at once.
  virtual void KillSession();
  // Takes over what `old` (a session of the same account, about to be
  // ended) has open, as far as each part hands it over: its forks, with
  // their reference numbers and locks, and its volumes. A reconnecting
  // client so keeps its open documents.
  void TakeOver(BAFPSession& old);

  // Login state.
  // The client's network address as text, for telling guessers apart; set
  // once by the connection before the first request.
  void SetClientAddress(std::string address);
  const std::string& GetClientAddress() const;
  virtual void StoreTemporaryLogonInfo(const char* name, uint32_t key, signed char loginType);
  virtual const char* GetTemporaryUserName() const;
  virtual const char* GetUserName() const;
  virtual signed char GetUAMLoginType() const;
  virtual int32_t GetLogonKey() const;
  virtual void SetAFPVersion(signed char version);
  virtual signed char GetAFPVersion() const;
  // Sets the login type and, with an account's name, the user name; what
  // was kept about the account before is forgotten.
  virtual void SetUAMLoginInfo(signed char loginType, const char* accountName);
  virtual bool IsGuest() const;
  virtual bool IsAuthenticated() const;
  // Marks the login complete (or undone); the account it was made with is
  // what SameAccountAs compares.
  virtual void SetIsAuthenticated(bool authenticated);
  // Whether a login has ever completed on this session (a logout does not
  // undo it); the session manager ends connections that never log in.
  bool HasLoggedIn() const { return fHasLoggedIn.load(); }
  // True when both sessions are logged in with the same account (guests
  // with guests). Only such a session may end or take over another; any
  // thread may ask.
  bool SameAccountAs(const BAFPSession& other) const;

  // Tickle times (seconds of the real-time clock) and sleep.
  // When the session was made, i.e. when its connection was accepted.
  int32_t GetOpenedTime() const { return fOpened; }
  virtual int32_t GetLastTickleRecvd() const;
  // Records a frame received now; any frame wakes a sleeping client.
  virtual void SetLastTickleRecvd();
  virtual int32_t GetLastTickleSent() const;
  virtual void SetLastTickleSent();
  virtual void SetClientIsSleeping(bool sleeping);
  virtual bool ClientIsSleeping() const;

  // Guards the parts against the session manager and other sessions.
  virtual void Lock();
  virtual void Unlock();

  // The request quantum agreed with this client: the largest reply a
  // handler may write (its reply area holds this many bytes) and the most
  // data a write may carry. 4096 for a session without transport.
  int32_t GetRequestQuantum() const { return fRequestQuantum.load(std::memory_order_relaxed); }
  void SetRequestQuantum(int32_t bytes) { fRequestQuantum.store(bytes, std::memory_order_relaxed); }

  // A read's data that the transport sends straight from the file behind
  // the reply header, in place of bytes in the reply area (receive thread
  // only). Only a session with a connection takes it.
  struct ReplyFileData {
    BFile* file = nullptr;
    int64_t offset = 0;
    int32_t length = 0;
  };
  bool CanSendFileData() const { return fConnection != nullptr; }
  void AttachReplyFileData(BFile* file, int64_t offset, int32_t length) { fReplyFileData = {file, offset, length}; }
  ReplyFileData TakeReplyFileData() { return std::exchange(fReplyFileData, ReplyFileData{}); }

  // The data of a large write still on its way from the client, and taking
  // it (see SessionTransport; receive thread only).
  size_t WriteDataToCome() const { return fConnection != nullptr ? fConnection->WriteDataToCome() : 0; }
  status_t TakeWriteData(void* buffer, size_t size) {
    return fConnection != nullptr ? fConnection->TakeWriteData(buffer, size) : B_BAD_VALUE;
  }
  status_t TakeWriteDataInto(BFile& file, off_t position, size_t size) {
    return fConnection != nullptr ? fConnection->TakeWriteDataInto(file, position, size) : B_BAD_VALUE;
  }

 private:
  const int32_t fOpened;
  std::atomic<int32_t> fRequestQuantum{4096};
  ReplyFileData fReplyFileData;
  std::atomic<int32_t> fLastReceived;
  std::atomic<int32_t> fLastSent;
  std::atomic<uint16_t> fClientRequestID{0};
  std::atomic<uint16_t> fServerRequestID{0};
  signed char fAFPVersion = 0;
  signed char fLoginType = kLoginNone;
  std::atomic<bool> fAuthenticated{false};
  std::atomic<bool> fHasLoggedIn{false};
  std::string fUserName;
  std::recursive_mutex fLock;  // guards fParts and what they hold
  std::array<std::unique_ptr<SessionPart>, kSessionPartKinds> fParts;
  SessionTransport* const fConnection;
  std::atomic<bool> fSleeping{false};
  mutable std::mutex fReconnectLock;  // the client id and the logged-in account
  std::vector<signed char> fClientID;
  std::string fLoggedInAccount;  // empty until a login completes
  const int32_t fToken;
  std::atomic<uint32_t> fAFPTimeStamp{0};
  int32_t fLogonKey = 0;
  uint64_t fRequestCount = 0;
  std::string fClientAddress;
};
