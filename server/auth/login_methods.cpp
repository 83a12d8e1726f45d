/*
 * Maps method names to codes using kLoginMethods, and keeps the switched-off set as
 * newline-separated names in a settings-file record. Each query reads the record anew under one
 * mutex. A switch reads, changes and writes the record under the same mutex, so two switches
 * cannot lose each other's change.
 */
#include "server/auth/login_methods.h"

#include <strings.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "server/volume/settings_file.h"
#include "server/wire/afp_result.h"

namespace {

// Serialises the record's read-modify-write against concurrent switches.
std::mutex gSwitchLock;

// Bit (1 << code) for each switched-off method.
using MethodSet = uint32_t;

uint32_t Bit(signed char code) { return 1u << static_cast<unsigned>(code); }

MethodSet ReadSwitchedOff() {
  BNode file;
  // A missing settings file or an empty record means every method is on.
  if (afpOpenSettingsFile(&file, false) != B_OK) return 0;
  char text[512] = {};
  // At most 511 bytes are read.
  const ssize_t length = file.ReadAttr(kSwitchedOffMethodsRecord, 0, 0, text, sizeof(text) - 1);
  if (length <= 0) return 0;
  MethodSet off = 0;
  std::string all(text, static_cast<size_t>(length));
  size_t start = 0;
  // The <= lets a last line without a trailing newline be read. "DHX2\nfoo" sets only DHX2's bit,
  // because unknown names and empty lines match no method.
  while (start <= all.size()) {
    const size_t end = std::min(all.find('\n', start), all.size());
    const signed char code = afpFindLoginMethod(all.substr(start, end - start).c_str());
    if (code != kLoginNone) off |= Bit(code);
    start = end + 1;
  }
  return off;
}

status_t WriteSwitchedOff(MethodSet off) {
  BNode file;
  const status_t opened = afpOpenSettingsFile(&file, true);
  if (opened != B_OK) return opened;
  std::string text;
  // Names are written in kLoginMethods order, whatever order they were switched in.
  for (const LoginMethod& method : kLoginMethods) {
    if ((off & Bit(method.code)) == 0) continue;
    if (!text.empty()) text += '\n';
    text += method.name;
  }
  // Only called for a change, so an empty set had a record to remove.
  if (text.empty()) return file.RemoveAttr(kSwitchedOffMethodsRecord);
  const ssize_t written = file.WriteAttr(kSwitchedOffMethodsRecord, 0, 0, text.data(), text.size());
  return written == static_cast<ssize_t>(text.size()) ? B_OK : B_ERROR;
}

}  // namespace

signed char afpFindLoginMethod(const char* name) {
  if (name == nullptr) return kLoginNone;
  for (const LoginMethod& method : kLoginMethods)
    if (strcasecmp(name, method.name) == 0) return method.code;
  return kLoginNone;
}

const char* afpLoginMethodName(signed char code) {
  for (const LoginMethod& method : kLoginMethods)
    if (method.code == code) return method.name;
  return nullptr;
}

bool afpLoginMethodEnabled(signed char code) {
  std::lock_guard<std::mutex> guard(gSwitchLock);
  return (ReadSwitchedOff() & Bit(code)) == 0;
}

int32_t afpSetLoginMethodEnabled(signed char code, bool enabled) {
  if (afpLoginMethodName(code) == nullptr) return kFPParamErr;
  std::lock_guard<std::mutex> guard(gSwitchLock);
  const MethodSet off = ReadSwitchedOff();
  const MethodSet wanted = enabled ? off & ~Bit(code) : off | Bit(code);
  // An unchanged set writes nothing.
  if (wanted == off) return kFPNoErr;
  return WriteSwitchedOff(wanted) == B_OK ? kFPNoErr : kAFPSettingsUnavailable;
}
