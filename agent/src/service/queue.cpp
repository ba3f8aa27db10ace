#include "service/queue.hpp"

#include <array>
#include <charconv>

#include "service/atomic_file.hpp"
#include "service/json_reader.hpp"
#include "service/json_writer.hpp"

namespace qiv {

namespace {

constexpr std::array<std::string_view, 5> STATUS_WORDS = {"queued", "downloading", "printing", "done", "failed"};

using jsonr::FieldKind;
using jsonr::FieldSpec;

// The nine fields in file order.
constexpr std::array<FieldSpec, 9> JOB_FIELDS = {{
    {"id", FieldKind::Text, true},
    {"file_name", FieldKind::Text, true},
    {"file_type", FieldKind::Text, false},
    {"printer_id", FieldKind::OptText, false},
    {"copies", FieldKind::Count, false},
    {"download_path", FieldKind::Text, false},
    {"local_path", FieldKind::OptText, false},
    {"status", FieldKind::Status, true},
    {"error", FieldKind::OptText, false},
}};

void append_key(std::string& out, std::string_view key, bool first) {
    out += first ? "\n    \"" : ",\n    \"";
    out += key;
    out += "\": ";
}

void append_opt(std::string& out, const std::optional<std::string>& v) {
    append_json_opt_string(out, v ? &*v : nullptr);
}

}  // namespace

std::string_view job_status_word(JobStatus s) {
    const auto i = static_cast<std::size_t>(s);
    return i < STATUS_WORDS.size() ? STATUS_WORDS[i] : STATUS_WORDS[4];
}

std::optional<JobStatus> job_status_from_exact_word(std::string_view word) {
    for (std::size_t i = 0; i < STATUS_WORDS.size(); ++i)
        if (STATUS_WORDS[i] == word) return static_cast<JobStatus>(i);
    return std::nullopt;
}

std::string queue_text(const std::vector<PrintJob>& jobs) {
    if (jobs.empty()) return "[]";
    std::size_t estimate = 4;
    for (const auto& j : jobs) {
        estimate += 200 + j.id.size() + j.file_name.size() + j.file_type.size() + j.download_path.size();
        if (j.printer_id) estimate += j.printer_id->size();
        if (j.local_path) estimate += j.local_path->size();
        if (j.error) estimate += j.error->size();
    }
    std::string out;
    out.reserve(estimate + estimate / 8);
    out += '[';
    bool first_job = true;
    for (const auto& j : jobs) {
        out += first_job ? "\n  {" : ",\n  {";
        first_job = false;
        append_key(out, "id", true);
        append_json_string(out, j.id);
        append_key(out, "file_name", false);
        append_json_string(out, j.file_name);
        append_key(out, "file_type", false);
        append_json_string(out, j.file_type);
        append_key(out, "printer_id", false);
        append_opt(out, j.printer_id);
        append_key(out, "copies", false);
        char num[16];
        auto [end, ec] = std::to_chars(num, num + sizeof num, j.copies);
        (void)ec;
        out.append(num, end);
        append_key(out, "download_path", false);
        append_json_string(out, j.download_path);
        append_key(out, "local_path", false);
        append_opt(out, j.local_path);
        append_key(out, "status", false);
        out += '"';
        out += job_status_word(j.status);
        out += '"';
        append_key(out, "error", false);
        append_opt(out, j.error);
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

Status save_queue(const Queue& q) { return write_file_atomic(q.path, queue_text(q.jobs)); }

PrintJob* queue_find(Queue& q, std::string_view id) {
    for (auto& j : q.jobs)
        if (j.id == id) return &j;
    return nullptr;
}

void queue_set_status(Queue& q, std::string_view id, JobStatus status, std::optional<std::string> error) {
    PrintJob* j = queue_find(q, id);
    if (!j) return;
    j->status = status;
    j->error = std::move(error);
    // The list in memory keeps the change; the next successful save catches the file up.
    (void)save_queue(q);
}

Result<std::vector<PrintJob>> parse_queue(std::string_view text) {
    std::vector<PrintJob> jobs;
    const jsonr::RecordRules rules{JOB_FIELDS, /*every_key_once=*/true};
    const bool ok = jsonr::read_record_list(text, rules, [&jobs](std::span<jsonr::FieldValue> v) {
        PrintJob j;
        j.id = std::move(*v[0].text);
        j.file_name = std::move(*v[1].text);
        if (v[2].text) j.file_type = std::move(*v[2].text);
        j.printer_id = std::move(v[3].text);
        j.copies = v[4].seen ? v[4].count : 1;
        if (v[5].text) j.download_path = std::move(*v[5].text);
        j.local_path = std::move(v[6].text);
        j.status = v[7].status;
        j.error = std::move(v[8].text);
        jobs.push_back(std::move(j));
        return true;
    });
    if (!ok) return Err{"queue.json tidak bisa dibaca"};
    return jobs;
}

Result<std::vector<PrintJob>> load_queue(const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    if (!text) return Err{text.error()};
    return parse_queue(text.value());
}

}  // namespace qiv
