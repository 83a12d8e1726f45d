// DSI framing: the 16-byte header in front of every frame, the command
// codes, and the sizes of the connection's buffers.
#pragma once

#include <cstdint>

#include "server/wire/afp_handler.h"

inline constexpr int32_t kDSIHeaderSize = 16;
// What a frame may carry besides a quantum of data: the AFP request in
// front of a write's data. With the smallest quantum a frame carries up to
// 4608 bytes.
inline constexpr int32_t kFrameOverhead = 512;
constexpr int32_t afpMaxFramePayload(int32_t quantum) { return quantum + kFrameOverhead; }
// Replies waiting to be written together; beyond this they are written
// before the next request is handled.
inline constexpr int32_t kOutputBudget = 256 * 1024;

inline constexpr uint8_t kDSIRequest = 0;
inline constexpr uint8_t kDSIReply = 1;

inline constexpr uint8_t kDSICloseSession = 1;
inline constexpr uint8_t kDSICommand = 2;
inline constexpr uint8_t kDSIGetStatus = 3;
inline constexpr uint8_t kDSIOpenSession = 4;
inline constexpr uint8_t kDSITickle = 5;
inline constexpr uint8_t kDSIWrite = 6;
inline constexpr uint8_t kDSIAttention = 8;

// The OpenSession answer when the server already serves as many clients as
// it is set to ("too many clients").
inline constexpr int32_t kASPTooManyClients = -1074;

// OpenSession option types.
inline constexpr uint8_t kDSIOptionServerQuantum = 0;
inline constexpr uint8_t kDSIOptionAttentionQuantum = 1;
