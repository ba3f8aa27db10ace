// A Windows test program for the spooler side of the agent, run under Wine by
// the tests on the Linux side:
//   spooler_probe list                          one line per printer: name, default, ready (tab-separated)
//   spooler_probe print <printer> <file> <copies>   "OK" or "ERROR: <text>"
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "print_engine/print_worker.hpp"
#include "print_engine/printers.hpp"

namespace {

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qiv::platform::use_binary_standard_streams();
    const std::vector<std::string> args = qiv::platform::command_line_arguments(argc, argv);
    if (args.size() == 2 && args[1] == "list") {
        for (const auto& p : qiv::list_printers())
            line(p.name + "\t" + (p.is_default ? "default" : "-") + "\t" + (p.ready ? "ready" : "not-ready"));
        return 0;
    }
    if (args.size() == 5 && args[1] == "print") {
        qiv::PrintFileRequest request;
        request.printer_name = args[2];
        request.file_path = qiv::platform::path_from_utf8(args[3]);
        request.copies = static_cast<std::uint32_t>(std::stoul(args[4]));
        const auto printed = qiv::print_file(request);
        line(printed ? "OK" : "ERROR: " + printed.error());
        return printed ? 0 : 1;
    }
    line("usage: spooler_probe list | print <printer> <file> <copies>");
    return 2;
}
