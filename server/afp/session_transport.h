// What a session may ask of the connection that carries it, without knowing
// the connection: tell the client something, or end the connection.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

class BFile;

class SessionTransport {
 public:
  // Sends a DSI attention with this code to the client.
  virtual void SendAttention(uint16_t code) = 0;
  // Ends the connection; `force` drops replies not yet written.
  virtual void KillSession(bool force) = 0;

  // A large DSI Write reaches its handler before all of its data has
  // arrived, so the data can go straight to where it belongs. The bytes
  // of it still to come (0 for any other request; receive thread only):
  virtual size_t WriteDataToCome() const = 0;
  // Takes the next `size` of them into `buffer`, or into `file` at
  // `position`. B_OK, or why not (the client gone, the file's error); what
  // a handler leaves is taken and dropped after it.
  virtual status_t TakeWriteData(void* buffer, size_t size) = 0;
  virtual status_t TakeWriteDataInto(BFile& file, off_t position, size_t size) = 0;

 protected:
  ~SessionTransport() = default;
};
