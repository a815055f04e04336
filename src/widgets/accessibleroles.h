#pragma once
// Screen readers learn a widget's role from its class. The drawn panels and
// the title bar's pictures are plain widgets and labels to Qt, so a reader
// would announce a clickable picture as text; this tells it what they are.

namespace tolvane {

// Installs the roles once per process (later calls do nothing): the title
// bar's clickable pictures are buttons, the drawn panels are panes.
void InstallAccessibleRoles();

}  // namespace tolvane
