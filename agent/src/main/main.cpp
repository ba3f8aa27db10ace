#include <cstdio>

int main() {
    std::fputs("qiv-print-agent: belum siap\n", stderr);
    return 1;
}
