// The transport's tunable limits: how many client sessions may be open at
// once and the request quantum (the largest request or reply payload a
// frame carries). Set at start-up, read by every connection.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int32_t kDefaultConnectionCap = 1000;
inline constexpr int32_t kMaxConnectionCap = 1000000;

// The request quantum: 4 KiB is what the oldest clients were given; 1 MiB
// is what current servers announce and every Mac client accepts.
inline constexpr int32_t kMinRequestQuantum = 4096;
inline constexpr int32_t kMaxRequestQuantum = 1024 * 1024;
inline constexpr int32_t kDefaultRequestQuantum = kMaxRequestQuantum;

// Sessions beyond this many are refused at DSI OpenSession.
extern std::atomic<int32_t> gAFPConnectionCap;
extern std::atomic<int32_t> gAFPRequestQuantum;

// True for values the settings accept.
constexpr bool afpValidConnectionCap(int64_t cap) { return cap >= 1 && cap <= kMaxConnectionCap; }
constexpr bool afpValidRequestQuantum(int64_t bytes) {
  return bytes >= kMinRequestQuantum && bytes <= kMaxRequestQuantum;
}
