#include <cstdio>

#include "main/cli.hpp"

namespace qiv {

int run_connect_test() {
    std::fputs("connection test is not built yet\n", stderr);
    return 1;
}

}  // namespace qiv
