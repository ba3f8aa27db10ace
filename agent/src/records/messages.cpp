/*
 * Builds the JSON messages the agent sends and parses those it receives. Outgoing messages are put
 * together as text, with names, ids, status words and errors going through append_json_string.
 * Incoming text is read by the strict record reader against a field table, and a lambda moves the
 * values into the result struct.
 */
#include "records/messages.hpp"

#include <array>
#include <charconv>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace qiv {

namespace {

using jsonr::FieldKind;
using jsonr::FieldSpec;

// The order matters: parse_incoming picks values by their position in this table.
constexpr std::array<FieldSpec, 2> INCOMING_FIELDS = {{
    {"type", FieldKind::Text, true},
    {"job_id", FieldKind::OptText, false},
}};

// parse_job_new uses these positions as v[0] to v[5], so a reordered or inserted field must be
// changed there too.
constexpr std::array<FieldSpec, 6> JOB_NEW_FIELDS = {{
    {"job_id", FieldKind::Text, true},
    {"file_name", FieldKind::Text, true},
    {"file_type", FieldKind::Text, true},
    {"printer_id", FieldKind::OptText, false},
    {"copies", FieldKind::Count, false},
    {"download_path", FieldKind::Text, true},
}};

// Keys are written in ascending byte order; each builder lists them so.
void key(std::string& out, std::string_view k) {
    out += '"';
    out += k;
    out += "\":";
}

}  // namespace

std::string hello_message(std::string_view slug) {
    std::string out;
    out.reserve(64 + slug.size());
    out += "{\"agent_version\":\"";
    // Goes in unescaped, unlike slug, so the version must hold no quote, backslash or control
    // character.
    out += AGENT_VERSION;
    out += "\",\"role\":\"agent\",";
    key(out, "slug");
    append_json_string(out, slug);
    out += ",\"type\":\"hello\"}";
    return out;
}

std::string printer_list_message(const std::vector<PrinterInfo>& printers) {
    std::string out = "{\"printers\":[";
    bool first = true;
    for (const auto& p : printers) {
        if (!first) out += ',';
        first = false;
        out += '{';
        key(out, "id");
        // The printer's name serves as its id as well. An empty list still gives a complete
        // message, {"printers":[],"type":"printer_list"}.
        append_json_string(out, p.name);
        out += ",\"is_default\":";
        out += p.is_default ? "true" : "false";
        out += ',';
        key(out, "name");
        append_json_string(out, p.name);
        out += ",\"ready\":";
        out += p.ready ? "true" : "false";
        out += '}';
    }
    out += "],\"type\":\"printer_list\"}";
    return out;
}

std::string ping_message(std::uint64_t unix_seconds) {
    // The largest 64-bit value has 20 digits, so the conversion always fits and its error code can
    // be ignored.
    char num[24];
    auto [end, ec] = std::to_chars(num, num + sizeof num, unix_seconds);
    (void)ec;
    std::string out = "{\"ts\":";
    out.append(num, end);
    out += ",\"type\":\"ping\"}";
    return out;
}

std::string job_accept_message(std::string_view job_id) {
    std::string out = "{";
    key(out, "job_id");
    append_json_string(out, job_id);
    out += ",\"type\":\"job_accept\"}";
    return out;
}

// Without an error the key is still written, with null as its value. status_word is written as
// given, not compared with the known words.
std::string job_status_message(std::string_view job_id, std::string_view status_word,
                               std::optional<std::string_view> error) {
    std::string out = "{";
    key(out, "error");
    if (error)
        append_json_string(out, *error);
    else
        out += "null";
    out += ',';
    key(out, "job_id");
    append_json_string(out, job_id);
    out += ',';
    key(out, "status");
    append_json_string(out, status_word);
    out += ",\"type\":\"job_status\"}";
    return out;
}

std::optional<Incoming> parse_incoming(std::string_view text) {
    std::optional<Incoming> result;
    const jsonr::RecordRules rules{INCOMING_FIELDS};
    const bool ok = jsonr::read_record(text, rules, [&result](std::span<jsonr::FieldValue> v) {
        // text can be dereferenced because "type" is required and must be a string; job_id stays
        // empty when missing or null.
        result = Incoming{std::move(*v[0].text), std::move(v[1].text)};
        return true;
    });
    // result may already be filled when the reading fails, for example when more text follows the
    // closing brace, so ok decides.
    if (!ok) return std::nullopt;
    return result;
}

std::optional<JobNew> parse_job_new(std::string_view text) {
    std::optional<JobNew> result;
    const jsonr::RecordRules rules{JOB_NEW_FIELDS};
    const bool ok = jsonr::read_record(text, rules, [&result](std::span<jsonr::FieldValue> v) {
        JobNew j;
        j.job_id = std::move(*v[0].text);
        j.file_name = std::move(*v[1].text);
        j.file_type = std::move(*v[2].text);
        j.printer_id = std::move(v[3].text);
        // A missing count means one copy, while a given 0 stays 0. The seen flag is needed because
        // an unset count is also 0.
        j.copies = v[4].seen ? v[4].count : 1;
        j.download_path = std::move(*v[5].text);
        result = std::move(j);
        return true;
    });
    if (!ok) return std::nullopt;
    return result;
}

}  // namespace qiv
