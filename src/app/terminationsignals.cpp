/*
 * Turns SIGTERM and SIGINT into a call on the GUI thread. The handler writes one byte to a
 * non-blocking pipe, and a QSocketNotifier on the read end runs the callback from the event loop.
 */
#include "app/terminationsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace tolvane {

namespace {
// The handler may only write to a pipe; the GUI thread reads the other end.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    // write may change errno, which the interrupted code may still read, so it is restored.
    const int saved = errno;
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}
}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    // When no pipe can be made, no handler is installed and both signals keep their earlier
    // action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        // The pipe is drained first; once disabled, later signals still write bytes but run the
        // callback no more.
        notifier_->setEnabled(false);  // one orderly exit is enough
        if (onSignal_) onSignal_();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

}  // namespace tolvane
