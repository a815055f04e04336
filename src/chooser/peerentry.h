#pragma once
// One peer as the chooser lists it and hands it on.

#include <QMetaType>
#include <QString>

namespace tolvane {

struct PeerEntry {
    QString nickname;  // as the peer list shows it ("bob(2)" included)
    QString address;   // dotted IPv4 address, the peer's key
    bool operator==(const PeerEntry&) const = default;
};

}  // namespace tolvane

Q_DECLARE_METATYPE(tolvane::PeerEntry)
