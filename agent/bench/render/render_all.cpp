// Every page of a PDF through render_pdf, held in memory until the end, as the
// print worker does; prints the page count and the bytes of page data.
//   render_all <file.pdf>
#include <cstdio>

#include "pdf/render_pdf.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto pages = qiv::render_pdf(argv[1]);
    if (!pages) {
        std::fprintf(stderr, "%s\n", pages.error().c_str());
        return 1;
    }
    std::size_t bytes = 0;
    for (const auto& p : pages.value()) bytes += p.data.size();
    std::printf("%zu pages, %zu bytes of page data\n", pages.value().size(), bytes);
    return 0;
}
