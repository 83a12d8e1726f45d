// The transport's tunable limits: how many client sessions may be open at
// once and the request quantum (the largest request or reply payload a
// frame carries). Kept in the settings file as "SRV:" records by the
// administration messages, loaded at start-up, and read by every connection.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/status.h"

inline constexpr int32_t kDefaultConnectionCap = 1000;
inline constexpr int32_t kMaxConnectionCap = 1000000;

// The request quantum: 4 KiB is what the oldest clients were given; 1 MiB
// is what current servers announce and every Mac client accepts.
inline constexpr int32_t kMinRequestQuantum = 4096;
inline constexpr int32_t kMaxRequestQuantum = 1024 * 1024;
inline constexpr int32_t kDefaultRequestQuantum = kMaxRequestQuantum;

// Sessions beyond this many are refused at DSI OpenSession.
extern std::atomic<int32_t> gAFPConnectionCap;
// The quantum of connections accepted from now on.
extern std::atomic<int32_t> gAFPRequestQuantum;

// True for values the settings accept.
constexpr bool afpValidConnectionCap(int64_t cap) { return cap >= 1 && cap <= kMaxConnectionCap; }
constexpr bool afpValidRequestQuantum(int64_t bytes) {
  return bytes >= kMinRequestQuantum && bytes <= kMaxRequestQuantum;
}

// The names the settings go by, in the settings file and the
// administration messages.
inline constexpr const char* kSettingQuantum = "quantum";
inline constexpr const char* kSettingMaxConnections = "max-connections";

// Reads the kept settings into the globals; missing or invalid records
// leave the defaults.
void afpLoadTransportSettings();
// Checks, keeps and applies one setting: B_OK, B_BAD_VALUE for an unknown
// name or a value out of range, or the settings file's failure.
status_t afpSaveTransportSetting(const char* name, int32_t value);
// The value in force: B_OK, or B_BAD_VALUE for an unknown name.
status_t afpGetTransportSetting(const char* name, int32_t* value);
