#pragma once
// The test driver channel of the headless backend: where no web view can run, a test outside the
// process plays the pages. The harness listens on a loopback TCP port and the program connects to
// it (only when its environment names one). It obeys the listener only once the listener proved
// it holds the key the environment gave the program (fw/test_driver/driver_key.hpp). Then one JSON
// request per line, one JSON answer per line:
//   {"id":1,"op":"windows"}                 -> {"id":1,"ok":true,"value":{"main":{"visible":false,...,
//                                              "position":[x,y],"size":[width,height]}}} (logical pixels)
//   {"id":2,"op":"invoke","label":"main","command":"c","args":{...}}
//                                           -> {"id":2,"ok":true,"value":<reply>} or {"ok":false,"error":"..."}
//                                              (a raw reply: {"bytes":N,"headers":{...},"base64":"..."})
//   {"id":3,"op":"events","label":"chat-1"} -> every event that window's page was handed: [{"event","payload"}]
//   {"id":4,"op":"log"}                     -> the backend's operation log
//   {"id":5,"op":"exit","code":0}           -> the program ends with that code
// Requests are answered as they finish, each on a thread of its own, so a command that waits
// (an insertion) does not hold up the others.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruva::fw::headless {

class HeadlessBackend;

// "tcp:127.0.0.1:<port>" -> the port. Only the loopback address is taken: the channel can call
// any command as any window.
util::Result<unsigned short> parse_driver_address(std::string_view address);

// Connects to the harness at `address` and, once it proved `key`, serves it for as long as the
// process runs. Starts a reader thread and returns at once; a failure to connect is the answer's
// text. Without a key it does not connect and logs the refusal.
util::Result<void> connect_test_driver(HeadlessBackend& backend, std::string_view address,
                                       const std::optional<std::string>& key);

}  // namespace ruva::fw::headless
