#pragma once
// Only one copy runs per user session: the first copy holds an exclusive lock
// on the file EVENT_TOLVANE in the user's runtime folder until it ends.

namespace tolvane {

// True when this process took the lock (and keeps it until it exits).
bool IsFirstInstance();

}  // namespace tolvane
