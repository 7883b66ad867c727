// Starting a program, for the POSIX half of the platform layer only: the
// bots' children and their keepers start the same way.
#ifndef KESTREL_PLATFORM_SPAWN_POSIX_H_
#define KESTREL_PLATFORM_SPAWN_POSIX_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// A pipe, both ends close-on-exec, so that a child started for another bot
// never holds it; spawn() moves a child's ends onto its standard streams.
// False and the reason in *error when the system has none to give.
bool makePipe(int fds[2], std::string* error);

// Spawns `program` with `in`, `out` and `err` as its standard streams and
// every other descriptor closed in the child, whatever its close-on-exec
// flag says (sockets that the network library opened may lack it), with
// this process's environment plus `defaults`, signals at their defaults and
// none blocked; with `ownGroup` in a process group of its own. Returns 0 or
// the error number.
int spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& arguments,
          const std::string& dir, const EnvironmentDefaults& defaults, int in, int out, int err,
          bool ownGroup);

}  // namespace platform

#endif  // KESTREL_PLATFORM_SPAWN_POSIX_H_
