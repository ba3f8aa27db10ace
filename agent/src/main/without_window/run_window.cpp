// The window of this build is not written yet: the test modes are all it runs.
#include <cstdio>

#include "main/cli.hpp"

namespace qiv {

int run_window() {
    std::fputs("Error: jendela belum tersedia di build ini — pakai --render-test atau --connect-test\n", stderr);
    return 1;
}

}  // namespace qiv
