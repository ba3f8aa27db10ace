#include "support/wine.hpp"

#include <cstdlib>
#include <fstream>

namespace qiv::test {

namespace fs = std::filesystem;

namespace {

const char* const WINE = "/usr/lib/wine/wine64";

fs::path env_path(const char* name) {
    const char* v = std::getenv(name);
    return v ? fs::path(v) : fs::path();
}

}  // namespace

fs::path windows_bin() { return env_path("QIV_WINDOWS_BIN"); }

WineApp::WineApp(const std::string& exe, Engine engine, const std::string& folder)
    : root_("qiv-wine"), dir_(root_ / folder), exe_(dir_ / exe) {
    fs::create_directories(dir_);
    fs::copy_file(windows_bin() / exe, exe_);
    if (engine == Engine::Shim) fs::copy_file(env_path("QIV_WINE_PDFIUM") / "placeholder" / "pdfium.dll", dir_ / "pdfium.dll");
    if (engine == Engine::Broken) std::ofstream(dir_ / "pdfium.dll") << "not a Windows library";
}

ProcessResult WineApp::run(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env,
                           const std::optional<fs::path>& cwd) const {
    std::vector<std::string> argv = {WINE, exe_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.try_emplace("WINEDLLPATH", (env_path("QIV_WINE_PDFIUM") / "so").string());
    env.try_emplace("WINEDEBUG", "-all");
    env.try_emplace("DISPLAY", std::nullopt);
    return run_process(argv, env, cwd ? *cwd : dir_);
}

std::string windows_path(const fs::path& unix_path) {
    std::string p = "Z:" + fs::absolute(unix_path).string();
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

}  // namespace qiv::test
