/*
 * Plain record of one printer, compared by all three fields.
 */
#pragma once
#include <string>

namespace qiv {

struct PrinterInfo {
    std::string name;
    bool is_default = false;
    bool ready = false;

    bool operator==(const PrinterInfo&) const = default;
};

}  // namespace qiv
