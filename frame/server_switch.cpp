/*
 * Finds a registration switch by comparing the text after each dash or slash with the two switch
 * words.
 */
#include <frame/server_switch.h>

#include <innkeep/case_fold.h>

namespace frame {

ServerSwitch scan_command_line(std::string_view line) {
  for (size_t at = line.find_first_of("-/"); at != std::string_view::npos; at = line.find_first_of("-/", at + 1)) {
    // With "C:/srv.exe -RegServer" the first rest is "srv.exe -RegServer", which matches nothing;
    // the second is "RegServer".
    std::string_view rest = line.substr(at + 1);
    if (innkeep::equal_ignoring_case(rest, "UnregServer")) return ServerSwitch::unregister_server;
    if (innkeep::equal_ignoring_case(rest, "RegServer")) return ServerSwitch::register_server;
  }
  return ServerSwitch::run;
}

}  // namespace frame
