// Single-instance hand-over: a second launch of the program gives its arguments and working
// directory to the running one and ends, before it opens any window.
//
// The running process holds a lock file and listens on a local socket, both in a folder of the
// user's runtime directory ($XDG_RUNTIME_DIR/com.zentaquor.app, else /tmp/com.zentaquor.app-<uid>)
// that only the user can enter (0700, owned by the user; any other folder is refused). The server
// also checks each peer's user id, so only the same user's processes are heard.
//
// One instance per application data folder: the socket and lock names carry a hash of the folder,
// so a run with a data folder of its own (a test, a second profile) is a program of its own and
// never hands over to, or takes launches from, the user's usual one.
//
// The message is one JSON line {"args":[…],"cwd":"…"}; the server answers "ok\n" once it has taken
// it, and only then does the second process exit with 0.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/result.h"

namespace dariv {

enum class InstanceRole { primary, handed_over };

// Called before the QApplication exists. `handed_over`: another process took the arguments; this
// one must exit 0. `primary`: this process holds the lock and must call listen_for_second_instances
// once it has an event loop. An error: no runtime folder fit for the socket, or the running
// process did not answer.
Result<InstanceRole> claim_single_instance(const std::vector<std::string>& args, const std::string& cwd,
                                           const std::string& app_data_dir);

// Listens on the socket; `on_second` runs on the Qt thread for each hand-over.
Status listen_for_second_instances(
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second);

// Closes the server, removes its socket and lets go of the lock, so that a process started next
// (a restart) becomes the primary. Safe to call more than once.
void release_single_instance();

}  // namespace dariv
