#pragma once
// The header, connection, printers, queue and log cards. Each draws the inside
// of its card frame from the frame's copies; the status colour, the connect
// switch and the tray's presence are read live.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "main/app.hpp"
#include "records/printer_info.hpp"
#include "records/types.hpp"

namespace qiv {

inline constexpr std::size_t QUEUE_CARD_JOBS = 20;
inline constexpr std::size_t LOG_CARD_LINES = 10;

// The badge fill for a status.
ImU32 status_color(ConnectionStatus status);
// The status word shown in the badge.
std::string_view status_label(ConnectionStatus status);

void draw_header_card();

void draw_connection_card(AgentApp& app, ConnectionStatus status, const std::string& slug,
                          const std::string& hub_url, const std::optional<std::string>& token,
                          WindowCommands& window);

// "STATUS KONEKSI" and the badge: the word of `status` on the colour of the
// status read now.
void draw_status_card(AgentApp& app, ConnectionStatus status);

// The toggle and "KELUAR APLIKASI". `enabled` is the switch as read while drawing.
void connection_buttons(std::string_view toggle_text, SharedState& shared, bool& quitting, bool enabled,
                        WindowCommands& window);

// The refresh lists the printers on this thread; the list is replaced after the
// listing, under the lock for the replacement only.
void draw_printers_card(const std::vector<PrinterInfo>& printers, SharedState& shared);

// The 20 newest jobs, newest first, with the error under a job that has one.
void draw_queue_card(const std::vector<PrintJob>& jobs);

// The 10 newest lines, newest first.
void draw_log_card(const std::vector<std::string>& log);

// The rows' texts, also used by tests.
std::string printer_row(const PrinterInfo& p);
std::string job_row(const PrintJob& job);

}  // namespace qiv
