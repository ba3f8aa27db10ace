#pragma once
// Strict readers of flat records (the job list, the hub's messages, the
// settings) on the SAX interface of nlohmann-json. A record is read from an
// object (keys in any order, unknown keys skipped with any valid value, a
// field name given twice fails) or from an array holding exactly one value per
// field in field order. Numbers are accepted only as whole numbers 0..2^32-1
// written without sign, fraction or exponent. A byte-order mark, anything but
// JSON white space around the value, or ill-formed UTF-8 fails the reading.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/types.hpp"

namespace qiv::jsonr {

enum class FieldKind : std::uint8_t {
    Text,     // a JSON string
    OptText,  // a JSON string or null
    Count,    // a whole number 0..4294967295
    Status,   // a status word as a string, or {"<word>": null}
};

struct FieldSpec {
    std::string_view name;
    FieldKind kind;
    bool required;  // in object form; the array form always holds every field
};

struct FieldValue {
    bool seen = false;
    std::optional<std::string> text;  // Text and OptText (nullopt for null)
    std::uint32_t count = 0;
    JobStatus status = JobStatus::Queued;

    void reset() {
        seen = false;
        text.reset();
        count = 0;
        status = JobStatus::Queued;
    }
};

struct RecordRules {
    std::span<const FieldSpec> fields;
    // Every key of an object may appear once, unknown keys included (the job
    // list's rule); otherwise only field names are checked.
    bool every_key_once = false;
};

// Called once per complete record with one value per field (in field order);
// returning false fails the reading. The values are reset afterwards.
using RecordSink = std::function<bool(std::span<FieldValue>)>;

// The text holds exactly one record.
bool read_record(std::string_view text, const RecordRules& rules, const RecordSink& sink);
// The text holds one array of records.
bool read_record_list(std::string_view text, const RecordRules& rules, const RecordSink& sink);
// The same, read from a stream (a file) without holding the whole text.
bool read_record_list(std::istream& in, const RecordRules& rules, const RecordSink& sink);

}  // namespace qiv::jsonr
