#pragma once
// The page and the JSON API people and scripts use, on 127.0.0.1 behind the root's token.
#include <httplib.h>

#include <string>

#include "window_store.h"

namespace innkeep::desktop {

// Installs the routes: /, the page's files from `web_folder`, /api/windows, /api/events,
// /api/wait, /api/windows/<window>/{click,close,type,answer} and /api/stop (which calls `stop`).
void install_web_api(httplib::Server& server, WindowStore& store, const std::string& token,
                     const std::string& web_folder, std::function<void()> stop);

}  // namespace innkeep::desktop
