/*
 * Runs the server's start and stop from the application object. The constructor starts networking
 * only when the signature was taken. ReadyToRun then loads the logon message, makes sure a guest
 * account exists, creates the shared volume list, shares the volumes, opens for connections and
 * starts the attribute sweeper, in that order. A quit request only tells every client and waits
 * for the notices to leave; it is not passed on to BApplication.
 */
#include "server/app/corvane_application.h"

#include <cstring>
#include <string>

#include "platform/small_files.h"
#include "server/admin/admin_messages.h"
#include "server/admin/admin_protocol.h"
#include "server/admin/server_messages.h"
#include "server/auth/account_store.h"
#include "server/dsi/listener.h"
#include "server/dsi/session_manager.h"
#include "server/volume/settings_folder.h"
#include "server/volume/volume_registry.h"

int32_t afpAppReturnValue = 0;

namespace {

constexpr int32_t kLogonFileReadSize = 256;
// How long the quit path waits for each client's shutdown notice to leave.
constexpr int64_t kQuitFlushMicroseconds = 2000000;

}  // namespace

corvaneApplication::corvaneApplication() : BApplication(kServerSignature, afpSettingsFolder()) {
  if (InitCheck() == B_OK) afpInitializeServerNetworking();
}

corvaneApplication::~corvaneApplication() {
  // The sweeper is released before the volume list is deleted under its lock.
  fSweeper.reset();
  std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
  delete gAFPVolumeList;
  gAFPVolumeList = nullptr;
}

void afpLoadLogonMessage() {
  std::string folder;
  if (afpFindSettingsFolder(&folder) != B_OK) return;
  std::string text;
  if (ReadFileHead(folder + "/" + kLogonMessageFileName, kLogonFileReadSize, &text) != B_OK) return;
  // The message ends at its first zero byte, if it has one.
  text.resize(std::strlen(text.c_str()));
  if (!text.empty()) afp_SetLogonMessage(text.c_str());
}

void corvaneApplication::ReadyToRun() {
  afpLoadLogonMessage();
  // Guest access stays off until an administrator enables the account.
  if (afpGetUserDataByName(kGuestAccountName, nullptr) != 0)
    afpSaveNewUser(kGuestAccountName, "", kAccountGuestDefault);
  {
    std::lock_guard<std::recursive_mutex> guard(gAFPVolumeListLock);
    gAFPVolumeList = new std::vector<VolumeRef>();
  }
  ShareAllVolumes();
  afpOpenForConnections();
  fSweeper = std::make_unique<AttributeSweeper>();
}

void corvaneApplication::MessageReceived(BMessage* message) {
  switch (message->what) {
    case B_QUIT_REQUESTED:
      // With no session manager there is no client to tell.
      if (BAFPSessMgr* manager = gAFPSessionMgr.load()) {
        manager->SendGlobalAttention(kAttentionServerShutdown);
        manager->FlushConnections(kQuitFlushMicroseconds);
      }
      return;
    default:
      // The administration handler sees each message first; only what it does not take reaches
      // BApplication.
      if (!afpHandleAdminMessage(message)) BApplication::MessageReceived(message);
  }
}
