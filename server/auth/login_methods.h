// The login methods the server knows: their codes and names, the order in
// which the server lists them, and which ones an administrator has switched
// off. The switched-off set is a record of the settings file, read at every
// use, so a change takes effect for the next login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "server/afp/login_type.h"

struct LoginMethod {
  signed char code;
  const char* name;
};

// Every method, in the order the server lists them to clients.
inline constexpr LoginMethod kLoginMethods[] = {
    {kLoginGuest, "No User Authent"},
    {kLoginCleartext, "Cleartxt passwrd"},
    {kLoginDHX2, "DHX2"},
    {kLoginDHCAST128, "DHCAST128"},
    {kLoginTwoWayRandnum, "2-Way Randnum exchange"},
    {kLoginRandnum, "Randnum exchange"},
    {kLoginScrambled1, "BeOS_Encryption_v1.0"},
    {kLoginScrambled2, "BeOS_Encryption_v2.0"},
};
inline constexpr size_t kLoginMethodCount = std::size(kLoginMethods);

// The settings-file record that names the switched-off methods, one name a
// line. Its name is read exactly, never by prefix.
inline constexpr const char* kSwitchedOffMethodsRecord = "UAM:switched-off";

// The method of that name, matched without regard to case (clients send
// "Cleartxt Passwrd"); kLoginNone for an unknown name.
signed char afpFindLoginMethod(const char* name);
// The exact name of a method code; null for an unknown code.
const char* afpLoginMethodName(signed char code);

// Whether an administrator has left the method switched on.
bool afpLoginMethodEnabled(signed char code);
// Switches a method on or off and records it in the settings file: 0;
// kFPParamErr for an unknown code; -4002 when the settings file cannot be
// written.
int32_t afpSetLoginMethodEnabled(signed char code, bool enabled);
