// Dates on the wire count seconds from 2000-01-01 00:00 UTC, as AFP defines
// them; inside the server times are seconds since 1970.
#pragma once

#include <cstdint>

// Seconds from 1970-01-01 to 2000-01-01.
inline constexpr int64_t kAFPEpochOffset = 946684800;
// "Never": a backup date that was never set.
inline constexpr int32_t kAFPNever = static_cast<int32_t>(0x80000000u);

// The wire date of a time, held to what 32 bits carry (never "never").
int32_t afpDateFromTime(int64_t seconds);
// The time a wire date stands for.
int64_t afpTimeFromDate(int32_t date);
