/*
 * Reads flat JSON records from parser events without building a document tree. Each read function
 * runs the parser over a RecordSax, whose state decides which event may come next; values gather
 * in one slot per field until the record closes, then go to the sink and are reset for the next
 * record. A handler that returns false stops the parse at once. The sink runs as soon as a record
 * closes, before the rest of the input is checked, so a caller must discard what it collected when
 * the reading fails.
 */
#include "records/json_reader.hpp"

#include <istream>
#include <limits>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace qiv::jsonr {
namespace {

using json = nlohmann::json;

// Follows the parser's events with a small state machine; any event that the
// record rules do not allow makes a handler return false, which stops the parse.
class RecordSax {
public:
    // rules and sink are kept as references and must outlive the parse.
    RecordSax(const RecordRules& rules, bool list, const RecordSink& sink)
        : rules_(rules), list_(list), sink_(sink), values_(rules.fields.size()) {}

    bool null() { return value(Ev::Null); }
    bool boolean(bool) { return value(Ev::Other); }
    bool number_integer(json::number_integer_t) { return value(Ev::Other); }  // always signed
    bool number_unsigned(json::number_unsigned_t v) {
        // Stored before value() runs, because field_value checks the range from number_.
        number_ = v;
        return value(Ev::Unsigned);
    }
    bool number_float(json::number_float_t, const json::string_t&) { return value(Ev::Other); }
    bool string(json::string_t& s) {
        // Valid only during this event; field_value moves the text out or compares it straight
        // away.
        str_ = &s;
        return value(Ev::String);
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return value(Ev::StartObject); }
    bool start_array(std::size_t) { return value(Ev::StartArray); }

    bool key(json::string_t& k) {
        switch (st_) {
            case St::ObjKey: {
                for (std::size_t i = 0; i < rules_.fields.size(); ++i) {
                    if (rules_.fields[i].name == k) {
                        // A second use of a field name fails whatever every_key_once says.
                        if (values_[i].seen) return false;
                        values_[i].seen = true;
                        cur_ = i;
                        st_ = St::ObjValue;
                        return true;
                    }
                }
                // Only keys of the record itself are remembered; keys inside a skipped value are
                // not compared.
                if (rules_.every_key_once && !other_keys_.insert(k).second) return false;
                st_ = St::Skip;
                depth_ = 0;
                return true;
            }
            case St::StatusKey: {
                // The key itself is the status word, as in {"<word>": null}. A second key or an
                // empty object is refused, since StatusEnd takes no key and StatusKey no end.
                auto s = job_status_from_exact_word(k);
                if (!s) return false;
                values_[cur_].status = *s;
                st_ = St::StatusNull;
                return true;
            }
            case St::Skip: return true;
            default: return false;
        }
    }

    bool end_object() {
        switch (st_) {
            case St::ObjKey: return finish_record();
            case St::StatusEnd: return after_value();
            case St::Skip: return leave_nested();
            default: return false;
        }
    }

    bool end_array() {
        switch (st_) {
            case St::ArrItem:
                // An array with too few values fails here, one with too many fails in value().
                if (idx_ != values_.size()) return false;
                return finish_record();
            case St::List: st_ = St::Done; return true;
            case St::Skip: return leave_nested();
            default: return false;
        }
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool done() const { return st_ == St::Done; }

private:
    // Booleans, signed numbers and fractions share Other because no field kind accepts them.
    enum class Ev : std::uint8_t { Null, Unsigned, String, StartObject, StartArray, Other };
    // Top waits for the outermost value and List for the next record or the closing bracket.
    // ObjKey, ObjValue and ArrItem are inside a record, the three Status states inside the object
    // form of a status, and Skip inside the value of an unknown key.
    enum class St : std::uint8_t { Top, List, ObjKey, ObjValue, ArrItem, StatusKey, StatusNull, StatusEnd, Skip, Done };

    bool value(Ev ev) {
        switch (st_) {
            case St::Top:
                if (list_) {
                    if (ev != Ev::StartArray) return false;
                    st_ = St::List;
                    return true;
                }
                return begin_record(ev);
            case St::List: return begin_record(ev);
            case St::ObjValue: return field_value(ev);
            case St::ArrItem:
                if (idx_ >= values_.size()) return false;
                cur_ = idx_;
                values_[cur_].seen = true;
                return field_value(ev);
            case St::StatusNull:
                if (ev != Ev::Null) return false;
                st_ = St::StatusEnd;
                return true;
            case St::Skip:
                // depth_ counts the open brackets of the skipped value. For "x": [1, {"a": 2}] it
                // goes 1, 2, 1, 0, and the last step in leave_nested returns to ObjKey; a plain
                // value at depth 0 returns at once.
                if (ev == Ev::StartObject || ev == Ev::StartArray)
                    ++depth_;
                else if (depth_ == 0)
                    st_ = St::ObjKey;
                return true;
            default: return false;
        }
    }

    bool begin_record(Ev ev) {
        if (ev == Ev::StartObject) {
            in_array_ = false;
            // Unknown keys are compared within one record, so the next record of a list may use
            // them again.
            if (!other_keys_.empty()) other_keys_.clear();
            st_ = St::ObjKey;
            return true;
        }
        if (ev == Ev::StartArray) {
            in_array_ = true;
            idx_ = 0;
            st_ = St::ArrItem;
            return true;
        }
        return false;
    }

    bool field_value(Ev ev) {
        FieldValue& v = values_[cur_];
        switch (rules_.fields[cur_].kind) {
            case FieldKind::Text:
                if (ev != Ev::String) return false;
                v.text = std::move(*str_);
                break;
            // Null leaves text empty but the field still counts as seen, so a required field of
            // this kind may be null.
            case FieldKind::OptText:
                if (ev == Ev::String)
                    v.text = std::move(*str_);
                else if (ev != Ev::Null)
                    return false;
                break;
            case FieldKind::Count:
                // 4294967295 passes and 4294967296 fails. -1 and 1.0 arrive as Other and fail
                // before number_ is looked at, which then still holds an older value.
                if (ev != Ev::Unsigned || number_ > std::numeric_limits<std::uint32_t>::max()) return false;
                v.count = static_cast<std::uint32_t>(number_);
                break;
            case FieldKind::Status:
                if (ev == Ev::StartObject) {
                    // Returns without after_value: the field is complete only when the inner
                    // object closes, and end_object moves on from there.
                    st_ = St::StatusKey;
                    return true;
                }
                if (ev != Ev::String) return false;
                if (auto s = job_status_from_exact_word(*str_))
                    v.status = *s;
                else
                    return false;
                break;
        }
        return after_value();
    }

    bool after_value() {
        if (in_array_) {
            ++idx_;
            st_ = St::ArrItem;
        } else {
            st_ = St::ObjKey;
        }
        return true;
    }

    bool leave_nested() {
        if (depth_ == 0) return false;
        if (--depth_ == 0) st_ = St::ObjKey;
        return true;
    }

    bool finish_record() {
        // Only fields marked required must have been seen; the sink can tell a missing optional
        // one by its seen flag.
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (!values_[i].seen && rules_.fields[i].required) return false;
        if (!sink_(values_)) return false;
        for (auto& v : values_) v.reset();
        st_ = list_ ? St::List : St::Done;
        return true;
    }

    const RecordRules& rules_;
    const bool list_;
    const RecordSink& sink_;
    std::vector<FieldValue> values_;
    std::unordered_set<std::string> other_keys_;  // keys that are not field names, for every_key_once
    St st_ = St::Top;
    bool in_array_ = false;
    std::size_t cur_ = 0;
    std::size_t idx_ = 0;
    std::size_t depth_ = 0;
    std::uint64_t number_ = 0;
    json::string_t* str_ = nullptr;
};

bool read(std::string_view text, const RecordRules& rules, bool list, const RecordSink& sink) {
    // The parser itself would skip a byte-order mark; the files and frames must not hold one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return false;
    RecordSax sax(rules, list, sink);
    // The last two arguments make text after the value an error and forbid comments.
    const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
    return ok && sax.done();
}

}  // namespace

bool read_record(std::string_view text, const RecordRules& rules, const RecordSink& sink) {
    return read(text, rules, false, sink);
}

bool read_record_list(std::string_view text, const RecordRules& rules, const RecordSink& sink) {
    return read(text, rules, true, sink);
}

bool read_record_list(std::istream& in, const RecordRules& rules, const RecordSink& sink) {
    char head[3] = {};
    in.read(head, 3);
    const auto got = in.gcount();
    if (got == 3 && std::string_view(head, 3) == "\xEF\xBB\xBF") return false;
    // A stream shorter than three bytes is now in a failed state, in which seekg would do nothing.
    // The rewind goes to the very start, so the stream must be seekable and hold nothing before
    // the list.
    in.clear();
    in.seekg(0);
    if (!in) return false;
    RecordSax sax(rules, true, sink);
    const bool ok = json::sax_parse(in, &sax, json::input_format_t::json, true, false);
    // A read error can look like a plain end of input to the parser, hence the extra check of the
    // stream.
    return ok && sax.done() && !in.bad();
}

}  // namespace qiv::jsonr
