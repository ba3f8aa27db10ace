// The spooler's local and connected printers and the user's default printer.
#include "platform/printer_list.hpp"

#include <windows.h>
#include <winspool.h>

#include <vector>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {
namespace {

// Level 2 of the local and connected printers: the first call asks for the
// size, the second fills the buffer. A list that grew in between fails the
// second call; that gives no printers this time.
std::vector<SpoolerPrinter> enumerate() {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return {};
    std::vector<BYTE> buf(needed);
    if (!EnumPrintersW(flags, nullptr, 2, buf.data(), needed, &needed, &count)) return {};
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.data());
    std::vector<SpoolerPrinter> out;
    out.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        // The spooler's own status word: 0 is "free to take a job now", and
        // any of its flags keeps the printer from that.
        out.push_back({info[i].pPrinterName ? utf8_from_wide(info[i].pPrinterName) : std::string(),
                       static_cast<std::uint32_t>(info[i].Status)});
    }
    return out;
}

std::optional<std::string> default_printer() {
    DWORD size = 0;
    GetDefaultPrinterW(nullptr, &size);
    if (size == 0) return std::nullopt;
    std::wstring name(size, L'\0');
    if (!GetDefaultPrinterW(name.data(), &size)) return std::nullopt;
    // Up to the first 0 character, or all of them when there is none.
    return utf8_from_wide(std::wstring_view(name.c_str()));
}

}  // namespace

SpoolerPrinters enumerate_spooler_printers() { return {enumerate(), default_printer()}; }

}  // namespace qiv::platform
