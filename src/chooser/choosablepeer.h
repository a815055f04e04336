#pragma once
// One peer as the chooser lists it and hands it on.

#include <QMetaType>
#include <QString>

namespace tolvane {

struct ChoosablePeer {
    QString nickname;  // as the peer list shows it ("bob(2)" included)
    QString address;   // dotted IPv4 address, the peer's key
    bool operator==(const ChoosablePeer&) const = default;
};

}  // namespace tolvane

Q_DECLARE_METATYPE(tolvane::ChoosablePeer)
