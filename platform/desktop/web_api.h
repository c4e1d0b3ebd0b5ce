#pragma once
// The page and the JSON API people and scripts use, on 127.0.0.1 behind the root's token.
#include <httplib.h>

#include <string>

#include "request_guard.h"
#include "window_store.h"

namespace innkeep::desktop {

// The headers every answer carries: the page may be no other page's part, runs only its own
// files, and its address (which holds the token) is sent nowhere.
const httplib::Headers& security_headers();

// Installs the routes: /, the page's files from `web_folder`, /api/windows, /api/events,
// /api/wait, /api/windows/<window>/{click,close,type,answer} and /api/stop (which calls `stop`),
// each answered only when `guard` lets the request through. The guard must outlive the server.
// `requester_gone` tells a handler on its own thread whether the connection it answers has
// ended, so an event stream or a wait nobody awaits any more lets its thread go.
void install_web_api(httplib::Server& server, WindowStore& store, const RequestGuard& guard,
                     const std::string& web_folder, std::function<void()> stop, std::function<bool()> requester_gone);

}  // namespace innkeep::desktop
