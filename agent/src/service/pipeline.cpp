#include "service/pipeline.hpp"

#include "print_engine/print_worker.hpp"
#include "service/download.hpp"
#include "service/job_status.hpp"
#include "service/queue.hpp"
#include "util/runtime.hpp"
#include "service/shared_state.hpp"
#include "util/utf8.hpp"

#include <cstdint>
#include <system_error>

namespace qiv {

namespace {

bool safe_ascii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Length of the UTF-8 sequence starting at s[i], or 1 for a byte that does not
// start a well-formed one (each such byte then counts as one character).
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const std::size_t n = utf8_sequence_length(s, i);
    return n == 0 ? 1 : n;
}

}  // namespace

std::string safe_file_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (safe_ascii(c)) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else {
            out.push_back('_');
            i += utf8_length(text, i);
        }
    }
    return out;
}

std::filesystem::path job_file_path(std::string_view job_id, std::string_view file_name) {
    std::string name = safe_file_component(job_id);
    name += '-';
    name += safe_file_component(file_name);
    return std::filesystem::path("tmp") / "files" / name;
}

std::string hub_download_url(std::string_view hub_url, std::string_view download_path) {
    while (!hub_url.empty() && hub_url.back() == '/') hub_url.remove_suffix(1);
    std::string url;
    if (hub_url.starts_with("wss://")) {
        url = "https://";
        url += hub_url.substr(6);
    } else if (hub_url.starts_with("ws://")) {
        url = "http://";
        url += hub_url.substr(5);
    } else {
        url = hub_url;
    }
    url += download_path;
    return url;
}

PrinterChoice choose_printer(const std::optional<std::string>& printer_id,
                             const std::optional<std::string>& default_printer,
                             const std::vector<PrinterInfo>& printers) {
    PrinterChoice choice;
    if (printer_id) {
        for (const auto& p : printers)
            if (p.name == *printer_id) {
                choice.name = p.name;
                return choice;
            }
        choice.unlisted = true;
    }
    if (default_printer && !is_blank(*default_printer)) {
        choice.name = *default_printer;
        return choice;
    }
    for (const auto& p : printers)
        if (p.is_default) {
            choice.name = p.name;
            return choice;
        }
    if (!printers.empty()) choice.name = printers.front().name;
    return choice;
}

}  // namespace qiv

namespace qiv {

namespace {

// The path as UTF-8 text with the platform's separators.
std::string path_text(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

void record_local_path(SharedState& s, std::string_view id, const std::string& local) {
    auto jobs = s.jobs.lock();
    if (PrintJob* job = queue_find(*jobs, id)) {
        job->local_path = local;
        (void)save_queue(*jobs);
    }
}

}  // namespace

boost::asio::awaitable<void> process_job(JobNew job, Config config, std::shared_ptr<SharedState> shared,
                                         OutboxSender outbox) {
    SharedState& s = *shared;
    const std::string id = job.job_id;
    set_job_status(s, outbox, id, JobStatus::Downloading);

    const std::filesystem::path local = job_file_path(id, job.file_name);
    std::string url = hub_download_url(config.hub_url, job.download_path);
    std::string token = config.token.value_or(std::string());

    // A download job that ends abnormally comes back as "unduh gagal: {}".
    DownloadOptions options;
    const Status downloaded = co_await download_blocking(std::move(url), std::move(token), local, std::move(options));
    if (!downloaded) {
        fail_job(s, outbox, id, downloaded.error());
        co_return;
    }

    record_local_path(s, id, path_text(local));
    set_job_status(s, outbox, id, JobStatus::Printing);

    const PrinterChoice choice = choose_printer(job.printer_id, config.default_printer, printers_snapshot(s));
    if (choice.unlisted)
        push_log(s, "printer tujuan \"" + *job.printer_id + "\" tidak ditemukan — pakai printer default.");
    if (!choice.name) {
        fail_job(s, outbox, id, "tidak ada printer terdaftar di agent");
        co_return;
    }

    PrintFileRequest request;
    request.printer_name = *choice.name;
    request.file_path = local;
    request.copies = job.copies == 0 ? 1 : job.copies;
    // Named first: a lambda handed to a coroutine as a temporary is not moved
    // correctly by this compiler (its captured strings end up pointing into
    // the caller's frame).
    auto print = [request = std::move(request)]() { return print_file(request); };
    auto printed = co_await run_blocking(std::move(print));
    if (!printed) {
        fail_job(s, outbox, id, "print gagal: " + printed.error());
        co_return;
    }
    if (!printed.value()) {
        fail_job(s, outbox, id, printed.value().error());
        co_return;
    }

    set_job_status(s, outbox, id, JobStatus::Done);
    push_log(s, "job " + short_id(id) + " selesai dicetak ke \"" + *choice.name + "\".");
    std::error_code ignored;
    std::filesystem::remove(local, ignored);
}

}  // namespace qiv
