#include <cstdio>

#include "main/cli.hpp"

namespace qiv {

int run_window() {
    std::fputs("the window comes later; only --render-test works for now\n", stderr);
    return 1;
}

}  // namespace qiv
