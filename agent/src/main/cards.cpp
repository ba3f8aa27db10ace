#include "main/cards.hpp"

#include <algorithm>

#include "main/card_style.hpp"
#include "platform/texts.hpp"
#include "print_engine/printers.hpp"
#include "service/job_status.hpp"
#include "service/queue.hpp"
#include "service/shared_state.hpp"

namespace qiv {

ImU32 status_color(ConnectionStatus status) {
    switch (status) {
        case ConnectionStatus::Online: return COLOR_ONLINE;
        case ConnectionStatus::Connecting:
        case ConnectionStatus::Retrying: return COLOR_PENDING;
        case ConnectionStatus::Offline: break;
    }
    return COLOR_ALERT;
}

std::string_view status_label(ConnectionStatus status) { return status_word(status); }

void draw_header_card() {
    header_title("QIV PRINT");
    header_subtitle("Print Agent \u2014 QIV Labs");
}

void draw_status_card(AgentApp& app, ConnectionStatus status) {
    // The label sits on the badge's text line.
    ImGui::AlignTextToFramePadding();
    card_heading("STATUS KONEKSI");
    ImGui::SameLine();
    status_badge(status_color(connection_status(*app.shared)), status_label(status));
}

void connection_buttons(std::string_view toggle_text, SharedState& shared, bool& quitting, bool enabled,
                        WindowCommands& window) {
    if (accent_button(toggle_text)) {
        // Only this thread writes the switch, so a plain store of the opposite
        // of what was read is enough.
        shared.enabled.store(!enabled);
        if (enabled) set_connection_status(shared, ConnectionStatus::Offline);
    }
    ImGui::SameLine();
    if (accent_button("KELUAR APLIKASI")) {
        quitting = true;
        window.close();
    }
}

void draw_connection_card(AgentApp& app, ConnectionStatus status, const std::string& slug,
                          const std::string& hub_url, const std::optional<std::string>& token,
                          WindowCommands& window) {
    draw_status_card(app, status);
    plain_text("Slug      : " + slug);
    plain_text(std::string("Alamat    : ") + QIV_DEFAULT_HUB_HOST + "/" + slug);
    plain_text("Hub       : " + hub_url);
    plain_text(std::string("Pairing   : ") +
               (token ? "sudah dipasangkan" : "belum dipasangkan (isi token di Pengaturan)"));
    add_space(SMALL_SPACE);
    const bool enabled = app.shared->enabled.load();
    connection_buttons(enabled ? "PUTUSKAN" : "HUBUNGKAN", *app.shared, app.quitting, enabled, window);
    if (app.tray)
        small_text("Tombol X jendela = sembunyi ke tray (agent tetap tersambung). Keluar beneran hanya lewat "
                   "tombol ini / menu tray.");
}

std::string printer_row(const PrinterInfo& p) {
    return "- " + p.name + " \u2014 " + (p.ready ? "siap" : "tidak siap") + (p.is_default ? " (default)" : "");
}

void draw_printers_card(const std::vector<PrinterInfo>& printers, SharedState& shared) {
    card_heading("PRINTER");
    if (printers.empty()) {
        plain_text(platform::no_printers_text());
    } else {
        for (const auto& p : printers) plain_text(printer_row(p));
    }
    add_space(SMALL_SPACE);
    if (accent_button("SEGARKAN PRINTER")) {
        // The window stands still while the spooler answers; the lock is taken
        // only for the replacement, and a poisoned one keeps the old list.
        set_printers(shared, list_printers());
    }
}

std::string job_row(const PrintJob& job) {
    return std::string(job_status_word(job.status)) + "  " + job.file_name + "  (" + short_id(job.id) + ")";
}

void draw_queue_card(const std::vector<PrintJob>& jobs) {
    card_heading("ANTRIAN PRINT");
    if (jobs.empty()) {
        plain_text("Antrian kosong. Job masuk akan tampil di sini.");
        return;
    }
    // Jobs are only ever appended, so the last is the newest.
    const std::size_t shown = std::min(jobs.size(), QUEUE_CARD_JOBS);
    for (std::size_t i = 0; i < shown; ++i) {
        const PrintJob& job = jobs[jobs.size() - 1 - i];
        plain_text(job_row(job));
        if (job.error) small_alert_text("    error: " + *job.error);
    }
}

void draw_log_card(const std::vector<std::string>& log) {
    card_heading("LOG");
    const std::size_t shown = std::min(log.size(), LOG_CARD_LINES);
    for (std::size_t i = 0; i < shown; ++i) small_text(log[log.size() - 1 - i]);
}

}  // namespace qiv
