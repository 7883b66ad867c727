// Starting the launcher when the user logs on: a shortcut in the user's
// Startup folder, where Windows runs everything at logon. Other systems
// have no such folder the launcher could own (a service manager does that
// job there), so there the feature is not available.
#ifndef KESTREL_PLATFORM_STARTUP_SHORTCUT_H_
#define KESTREL_PLATFORM_STARTUP_SHORTCUT_H_

#include <string>

namespace platform {

// The shortcut's file name in the Startup folder.
inline constexpr const char kStartupShortcutName[] = "Kestrel Launcher.lnk";

// Whether this system has a Startup folder (Windows).
bool startupShortcutAvailable();

// The running program's own file, absolute; empty when it cannot be asked.
std::string programPath();

// Where the shortcut is, or would be, whether or not it exists; empty where
// the feature is not available or the folder cannot be found.
std::string startupShortcutFile();

// Whether the shortcut exists and runs `program` with `folder` as its
// start-in folder. A shortcut to another copy, or in another folder, reads
// false. Always false where the feature is not available.
bool startupShortcutPointsAt(const std::string& program, const std::string& folder);

// Creates (or replaces) the shortcut so that it runs `program` in `folder`,
// or removes it. Removing one that is not there succeeds, also where the
// feature is not available; making one there fails. Returns false and the
// reason, for the user, in *error when it could not be done.
bool setStartupShortcut(bool on, const std::string& program, const std::string& folder,
                        std::string* error);

}  // namespace platform

#endif  // KESTREL_PLATFORM_STARTUP_SHORTCUT_H_
