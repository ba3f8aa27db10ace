#pragma once
// The few window and log texts that name a facility of the system the agent
// runs on (its spooler, its log-on start, the place autostart lives). Each
// system's implementation names its own facility.
#include <string>
#include <string_view>

namespace qiv::platform {

// The printers card with no printer listed.
std::string_view no_printers_text();

// The settings card's autostart checkbox.
std::string_view autostart_checkbox_text();

// The log line after autostart was switched; `state` is "DIAKTIFKAN" or "dimatikan".
std::string autostart_changed_text(std::string_view state);

// The place of the autostart entry could not be opened; `code` is the system's error code.
std::string autostart_unopenable_text(int code);

}  // namespace qiv::platform
