// Login method codes: the method a session logged in with (or is logging in
// with). 0 means no method. Codes 1 to 4 are the BeOS-era methods, the
// others AFP's standard ones that Mac clients offer.
#pragma once

#include <cstdint>

inline constexpr int8_t kLoginNone = 0;
inline constexpr int8_t kLoginGuest = 1;
inline constexpr int8_t kLoginCleartext = 2;
inline constexpr int8_t kLoginScrambled1 = 3;
inline constexpr int8_t kLoginScrambled2 = 4;
inline constexpr int8_t kLoginDHX2 = 5;
inline constexpr int8_t kLoginDHCAST128 = 6;
inline constexpr int8_t kLoginTwoWayRandnum = 7;
inline constexpr int8_t kLoginRandnum = 8;
