// What a session may ask of the connection that carries it, without knowing
// the connection: tell the client something, or end the connection.
#pragma once

#include <cstdint>

class SessionTransport {
 public:
  // Sends a DSI attention with this code to the client.
  virtual void SendAttention(uint16_t code) = 0;
  // Ends the connection; `force` drops replies not yet written.
  virtual void KillSession(bool force) = 0;

 protected:
  ~SessionTransport() = default;
};
