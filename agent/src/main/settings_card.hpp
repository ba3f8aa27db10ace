#pragma once
// The settings card: the four settings, the printers as quick choices, the
// autostart checkbox and the save button.
#include <string>
#include <vector>

#include "main/app.hpp"
#include "records/printer_info.hpp"

namespace qiv {

void draw_settings_card(AgentApp& app, const std::vector<PrinterInfo>& printers);

// "Pilih cepat:" and one button per printer; a click puts that name in the edit.
void draw_printer_quick_pick(const std::vector<PrinterInfo>& printers, std::string& default_printer_edit);

// Stores the edits in the shared settings and config.json under the write lock,
// logs the outcome, clears the token edit and then raises the generation, also
// when a failed writer left the lock unusable.
void save_settings(AgentApp& app);

// `text` without leading and trailing Unicode White_Space.
std::string trim_white_space(const std::string& text);

}  // namespace qiv
