#pragma once
// The page and the JSON API people and scripts use, on 127.0.0.1 behind the root's token.
#include <httplib.h>

#include <string>

#include "request_guard.h"
#include "window_store.h"

namespace innkeep::desktop {

// Installs the routes: /, the page's files from `web_folder`, /api/windows, /api/events,
// /api/wait, /api/windows/<window>/{click,close,type,answer} and /api/stop (which calls `stop`),
// each answered only when `guard` lets the request through. The guard must outlive the server.
void install_web_api(httplib::Server& server, WindowStore& store, const RequestGuard& guard,
                     const std::string& web_folder, std::function<void()> stop);

}  // namespace innkeep::desktop
