// The object broker: automation objects created by ProgID, in this process (a shared library
// named by the class-registration file) or in a server process, and called by member name
// across processes. Object references pass both ways as arguments and results; a remote
// object is an ordinary sw::Object whose last release ends the remote one.
//
// Client:
//   sw::broker::EventLoop loop;
//   sw::ObjectRef capture = sw::broker::createObject("Grabworks.CaptureUtil");
//   sw::putProperty(capture, "CamName", "Porch");
//
// Server (an executable whose classes are registered with --regserver):
//   int main(int argc, char** argv) {
//     return sw::broker::serveClasses(argc, argv, {{"Grabworks.CaptureUtil",
//         "{...}", [] { return std::make_shared<CaptureUtil>(); }}});
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"

namespace sw::broker {

// Makes an object of the registered class `progId`. An out-of-process class starts its server
// executable on first use (later objects come from the same process while it runs); an
// in-process class loads its shared library. Out-of-process creation needs an EventLoop.
// Raises 429 "ActiveX component can't create object" when the class is not registered, its
// server is missing, or the server fails or dies during start; the reason goes to the log.
ObjectRef createObject(std::string_view progId);

// Makes an object of class `progId` on a server listening on TCP (`serveClasses` with
// --listen). `address` is "host:port", or "unix:/path" for a server on a Unix socket of this
// machine. The shared token is read from `tokenFile`, or when that
// is empty, from the file named by $SNAPWATCH_TOKEN_FILE. Raises 429 as createObject() does,
// also when the server refuses the token.
ObjectRef createObjectAt(std::string_view address, std::string_view progId,
                         const std::filesystem::path& tokenFile = {});

// One class served by an executable.
struct ServedClass {
  std::string progId;
  std::string clsid;  // "{...}"
  std::function<ObjectRef()> create;
  std::string description = {};  // registered beside the class; the ProgID when empty
};

// The whole main() of a server executable. Command line:
//   --regserver, --unregserver   write or remove the classes in the class-registration file
//                                (sw::ClassRegistry::defaultPath()) and exit
//   --listen ADDRESS             serve over TCP at "host:port", "port" or "host" (host
//                                127.0.0.1 and port 7421 unless given), or on the Unix socket
//                                "unix:/path" (a socket left there is replaced; the new one is
//                                for its owner only; it is removed at the end), until SIGTERM or
//                                SIGINT; prints "listening on HOST:PORT" (or the unix: address)
//                                on standard output
//   --token-file FILE            the shared token for --listen (else $SNAPWATCH_TOKEN_FILE);
//                                --listen refuses to start without one
//   (nothing)                    started by the broker: serve on fd 3 until every object made
//                                here has been released and destroyed, or the client is gone
// With --listen, what a peer may hold before it has logged in is bounded (the constants below,
// on the loop's time): a connection that has not logged in within kLoginDeadline (10 s) is
// closed; while kMaxPendingLogins (32) connections wait to log in, new ones are closed at once;
// after a wrong token, a login from the same address is refused without a look at its token
// for kFailedLoginWait (1 s), a wait that doubles with each failure in a row up to
// kFailedLoginWaitMax (64 s) and is forgotten after a good login or after kFailedLoginMemory
// (1 h) without a failure. When accepting fails (descriptors have run out), the server logs it,
// waits and accepts again. Connections, logins and refusals go to the log.
// Returns the exit code for main(). Uses the thread's EventLoop or makes one.
int serveClasses(int argc, char** argv, std::vector<ServedClass> classes);

// Raises the event `event` on a client's sink object: calls the sink's member by name and
// waits for its handler. `self` (the raising object) is kept alive meanwhile, so the handler
// may release it. A sink that is gone or fails is logged, not raised. Returns the arguments
// as the handler left them (an event's out parameters). A null sink does nothing.
Args raiseEvent(const ObjectRef& self, const ObjectRef& sink, std::string_view event,
                Args args = {});

// The process id of the running server that serves `progId`, 0 when none is running.
pid_t serverProcessId(std::string_view progId);

// Where the broker's own diagnostics go; standard error until set. Pass nullptr to restore.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);

// The default TCP port of --listen and createObjectAt().
inline constexpr unsigned kDefaultPort = 7421;

// Bounds of a server that listens on TCP, on what peers that have not logged in may hold (see
// serveClasses()).
inline constexpr std::chrono::seconds kLoginDeadline{10};
inline constexpr size_t kMaxPendingLogins = 32;
inline constexpr std::chrono::seconds kFailedLoginWait{1};
inline constexpr std::chrono::seconds kFailedLoginWaitMax{64};
inline constexpr std::chrono::hours kFailedLoginMemory{1};

}  // namespace sw::broker
