// The user's own account: FPChangePswd and FPGetUserInfo.
#pragma once

#include <cstdint>

#include "server/wire/afp_handler.h"

// Checks the old password of an account and stores the new one; the
// passwords are unscrambled in place for the scrambled method.
int32_t afpImpChangePswd(const char* name, char* oldPassword, char* newPassword, int16_t key, int16_t loginType);

int32_t FPChangePswd(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                     int32_t* replyLength);
int32_t FPGetUserInfo(BAFPSession* session, signed char* request, int32_t requestLength, signed char* reply,
                      int32_t* replyLength);
