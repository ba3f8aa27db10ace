#include "service/pipeline.hpp"

#include <cstdint>

namespace qiv {

namespace {

bool safe_ascii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Length of the UTF-8 sequence starting at s[i], or 1 for a byte that does not
// start a well-formed one (each such byte then counts as one character).
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, min = 0x10000;
    else return 1;
    if (i + n > s.size()) return 1;
    std::uint32_t cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
    return n;
}

// Unicode White_Space.
bool is_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool has_non_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_length(s, i);
        std::uint32_t cp = static_cast<unsigned char>(s[i]);
        if (n > 1) {
            cp &= 0x7F >> n;
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!is_space(cp)) return true;
        i += n;
    }
    return false;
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
    if (default_printer && has_non_space(*default_printer)) {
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
