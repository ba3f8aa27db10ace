// main() of the tests that need a session bus: the program runs itself
// again under dbus-run-session, which starts a private bus daemon and stops it
// when the tests end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (!std::getenv("QIV_TEST_BUS")) {
        setenv("QIV_TEST_BUS", "1", 1);
        // Resolved now: under dbus-run-session /proc/self would name that program.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self.data()};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        std::cerr << "cannot start dbus-run-session: " << std::strerror(errno) << "\n";
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
