#pragma once
// SIGTERM and SIGINT (a desktop session ending, a service manager, Ctrl+C in
// a terminal) end the program the orderly way, as the tray menu's "Exit"
// does: the other copies hear our logout instead of keeping us listed until
// they prune us an hour later.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tolvane {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // `onSignal` runs on the GUI thread at the first signal.
    explicit TerminationSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tolvane
