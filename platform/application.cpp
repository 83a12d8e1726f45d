/*
 * Sets up the process's one application looper. The constructor blocks SIGINT and SIGTERM in the
 * calling thread, ignores SIGPIPE, and takes the signature through SignatureServer; be_app is set
 * only when that succeeds. Run starts a watcher thread that reads the blocked signals from a
 * signalfd and pushes B_QUIT_REQUESTED to the looper's port, then calls ReadyToRun and runs Loop
 * on the calling thread. The destructor writes to the watcher's eventfd so the thread returns; the
 * watch is shared with that thread, so its descriptors stay open until it ends. DispatchMessage
 * shows quit requests to MessageReceived before asking QuitRequested.
 */
#include "platform/application.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/messenger.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

BApplication* be_app = nullptr;

namespace {

// The quit signals are blocked in this thread and in every thread started
// after it; one thread then reads them from a signal descriptor.
sigset_t QuitSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct BApplication::SignalWatch {
  UniqueFd signals;
  UniqueFd stop;  // readable once the application has ended

  // Each quit signal becomes a B_QUIT_REQUESTED for `port`, until stopped.
  void Run(const std::shared_ptr<MessagePort>& port) {
    pollfd waits[2] = {{signals.Get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}};
    for (;;) {
      // Any poll error other than an interrupted call ends the watcher, and signals are no longer
      // turned into messages.
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop descriptor is checked before a signal is read, so once the application has ended
      // a pending signal posts nothing.
      if (waits[1].revents != 0) return;
      signalfd_siginfo received;
      if (read(signals.Get(), &received, sizeof(received)) == sizeof(received))
        port->Push(BMessage(B_QUIT_REQUESTED));
    }
  }
};

BApplication::BApplication(const char* signature, const std::string& settingsFolder)
    : BLooper("application", kNormalPriority, 500), fSignature(signature != nullptr ? signature : "") {
  const sigset_t set = QuitSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A write to a closed peer then returns an error to the caller instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  fInitStatus = SignatureServer::Start(settingsFolder, fSignature.c_str(), Port(), &fSignatureServer);
  if (fInitStatus == B_OK) be_app = this;
}

BApplication::~BApplication() {
  if (fSignalWatch) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = write(fSignalWatch->stop.Get(), &one, sizeof(one));  // cannot fail
  }
  fSignatureServer.reset();
  if (be_app == this) be_app = nullptr;
}

thread_id BApplication::Run() {
  auto watch = std::make_shared<SignalWatch>();
  const sigset_t set = QuitSignals();
  watch->signals.Reset(signalfd(-1, &set, SFD_CLOEXEC));
  watch->stop.Reset(eventfd(0, EFD_CLOEXEC));
  // If either descriptor or the thread cannot be made, there is no watcher, and the quit signals
  // stay blocked in this thread.
  if (watch->signals.Get() >= 0 && watch->stop.Get() >= 0 &&
      SpawnThread([watch, port = Port()] { watch->Run(port); }, "signal_watch", kNormalPriority) >= 0)
    fSignalWatch = std::move(watch);
  ReadyToRun();
  Loop();
  return B_OK;
}

void BApplication::DispatchMessage(BMessage* message) {
  if (message->what == B_QUIT_REQUESTED) {
    MessageReceived(message);
    if (QuitRequested()) StopLooping();
    return;
  }
  BLooper::DispatchMessage(message);
}
