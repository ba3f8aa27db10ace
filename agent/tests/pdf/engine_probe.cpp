// Renders a PDF twice in one process and prints each outcome on its own line:
//   engine_probe <file.pdf> [<library> <replace>]
// With the last two arguments, <library> is copied over <replace> between the
// two renders, so a test can tell whether the second render tried to load again.
#include <cstdio>
#include <filesystem>
#include <string>

#include "pdf/render_pdf.hpp"

namespace {

void report(int n, const qiv::Result<std::vector<qiv::RgbPage>>& r) {
    if (r)
        std::printf("%d: OK pages=%zu\n", n, r.value().size());
    else
        std::printf("%d: ERR %s\n", n, r.error().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) return 2;
    report(1, qiv::render_pdf(argv[1]));
    if (argc == 4) {
        std::error_code ec;
        std::filesystem::copy_file(argv[2], argv[3], std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) return 3;
    }
    report(2, qiv::render_pdf(argv[1]));
    return 0;
}
