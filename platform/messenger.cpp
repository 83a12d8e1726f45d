#include "platform/messenger.h"

#include "platform/looper.h"
#include "platform/signature_socket.h"

BMessenger::BMessenger(const BLooper* target) {
  // A null target leaves the messenger without a port or signature, so IsValid is false and sends
  // give B_BAD_PORT_ID.
  if (target != nullptr) fPort = target->Port();
}

BMessenger::BMessenger(const std::string& settingsFolder, const char* signature) : fSettingsFolder(settingsFolder) {
  if (signature != nullptr) fSignature = signature;
}

status_t BMessenger::SendMessage(BMessage message) const {
  // A local port is tried first; otherwise the message goes over the signature socket, which needs
  // the settings folder to find the application.
  if (fPort) return fPort->Push(std::move(message));
  if (!fSignature.empty()) return SendToSignature(fSettingsFolder, fSignature.c_str(), message, nullptr);
  return B_BAD_PORT_ID;
}

status_t BMessenger::SendMessage(BMessage message, BMessage* reply, int64_t timeoutUs) const {
  if (fPort) {
    return fPort->SendAndWait(std::move(message), reply, timeoutUs);
  }
  if (!fSignature.empty()) return SendToSignature(fSettingsFolder, fSignature.c_str(), message, reply);
  return B_BAD_PORT_ID;
}
