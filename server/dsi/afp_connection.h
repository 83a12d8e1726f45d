// BAFPConnection: one accepted TCP connection speaking DSI.
//
// The receive thread (Receive) reads frames, runs the AFP handlers and
// writes their replies itself: each reply is built in place behind the ones
// not yet sent, and everything pending goes out in one write once the
// frames at hand are handled (or the output budget is full). Replies
// therefore leave in request order, a client may have as many requests in
// flight as it likes, and no reply crosses threads. The looper thread
// writes only what the server sends on its own (tickles, attentions) and
// carries out kills, in the order they were posted, so a kill never
// overtakes an attention. A lock keeps frames of the two writers whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/looper.h"
#include "platform/page_buffer.h"
#include "platform/stream_socket.h"
#include "server/afp/afp_session.h"
#include "server/dsi/dsi_protocol.h"
#include "server/dsi/session_manager.h"


// Internal looper messages.
inline constexpr uint32_t kMsgTickle = FourCC("tckl");
inline constexpr uint32_t kMsgSendAttention = FourCC("satt");
inline constexpr uint32_t kMsgKill = FourCC("ckil");

inline constexpr int32_t kConnectionPriority = kUrgentPriority;

class BAFPConnection : public BLooper, public TrackedConnection {
 public:
  // Creates the session and reserves the buffers for the request quantum
  // in force, starts the looper and registers with the session manager.
  explicit BAFPConnection(int32_t socket);
  ~BAFPConnection() override;

  void MessageReceived(BMessage* message) override;

  // The receive loop; returns when the connection has ended.
  virtual void Receive();
  // Handles one frame held in the receive buffer with `payloadLength`
  // bytes of its payload: all of them, or for a large write its command
  // with the data that has arrived (WriteDataToCome says what is missing).
  virtual void ProcessReceivedBytes(signed char* frame, int32_t payloadLength);
  // Looper thread only: writes a server request (tickle, attention).
  virtual void FormatAndSendRequest(signed char* block, signed char command, int32_t dataLength);
  virtual void FormatAndSendReply(signed char* block, signed char command, int32_t result,
                                  int32_t dataLength);
  virtual void PrepareDSIHeaderForReply(signed char* block, signed char command, int32_t result,
                                        int32_t dataLength);
  // Receive thread: adds the reply built in `block` (the next free place of
  // the output) to what is pending; writes everything once the output
  // budget is used up.
  virtual void PostReply(signed char* block, int32_t size);
  // Ends the connection (asynchronously, after the replies already made);
  // any thread may call it.
  void KillSession(bool force) override;
  // Sends a DSI Attention (asynchronously); any thread may call it.
  void SendAttention(uint16_t code) override;
  // kASPTooManyClients (and no session) when the server is full.
  virtual int32_t dsi_OpenSession(signed char* options, int32_t optionsLength,
                                  signed char* reply, int32_t* replyLength);
  BAFPSession* GetAFPSessionObject() const override;
  void PostTickle() override;
  BMessenger WriterMessenger() override;
  virtual void SetThreadID(int32_t thread);
  virtual int32_t GetAttnQuantumSize() const;

 private:
  void HandleCommand(signed char* block, uint8_t command, signed char* payload, int32_t payloadLength);
  void HandleWrite(signed char* block, signed char* payload, int32_t payloadLength);
  // Handles every complete frame held, and a large write whose data is
  // still arriving; false when the connection must end.
  bool ProcessHeldFrames();
  // Receives and drops what a write's handler left of its data; false when
  // the client is gone.
  bool DropWriteDataLeft();
  size_t WriteDataToCome() const override;
  status_t TakeWriteData(void* buffer, size_t size) override;
  status_t TakeWriteDataInto(BFile& file, off_t position, size_t size) override;
  // Writes what is pending, then a reply whose data comes straight from a
  // file (a large read).
  void SendReplyFromFile(signed char* block, signed char command, int32_t result,
                         const BAFPSession::ReplyFileData& data);
  // Where the next reply is built; pending replies are written first when
  // a reply of a whole quantum would not fit behind them.
  signed char* NextReplyBlock();
  // Writes the pending replies. False when the connection failed.
  bool Flush();
  // Gives back the memory of a large frame or reply once the client pauses.
  void TrimBuffers();
  void SendServerRequest(signed char command, const void* payload, int32_t payloadLength);
  // Writes whole frames under the write lock. False on failure.
  bool WriteFrames(const signed char* data, int32_t size);
  // Writes all bytes, waiting while the socket is full. False on failure.
  bool SendAll(const signed char* data, int32_t size, bool more = false);

  const int32_t fSocket;
  // The quantum the buffers are reserved for (the setting when the
  // connection was accepted); a client may agree to a smaller one.
  const int32_t fMaxQuantum;
  std::unique_ptr<BAFPSession> fSession;
  bool fSessionOpen = false;
  bool fAdmitted = false;  // counted against the connection cap
  PageBuffer fReceiveBuffer;
  int32_t fReceived = 0;  // bytes held in the receive buffer
  size_t fWriteDataToCome = 0;  // of the write being handled, not received yet
  SocketPipe fPipe;  // carries large writes' data from the socket to the file
  PageBuffer fOutput;
  int32_t fPending = 0;  // reply bytes built and not yet written
  std::mutex fWriteLock;
  std::atomic<std::thread::id> fReceiveThread{};
  std::atomic<int32_t> fThreadID{0};
  std::atomic<int32_t> fAttentionQuantum{0};
  std::atomic<bool> fKilled{false};
};
