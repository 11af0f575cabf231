// Stands in for the application bundle's location. On Linux the application is its
// executable file, so the bundle path is the fully resolved path of the running executable
// (from /proc/self/exe). The file, rather than its folder, is what changes identity when
// the program is rebuilt, reinstalled or copied; a folder such as /usr/bin holds many
// programs and outlives every reinstall of any of them.
#pragma once

#include <string>

namespace velm::platform {

// The running executable's absolute path, or an empty string when it cannot be read.
// A running executable that was since deleted or replaced reads as its old path followed
// by " (deleted)", which names no file. Any thread.
[[nodiscard]] std::string mainBundlePath();

}  // namespace velm::platform
