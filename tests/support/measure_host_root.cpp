// Writes the running system's size, as the wizard measures it, to the file
// named by its one argument: the host_root fixture's setup, read by every
// walk of the same CTest run (support::installable_disk_bytes).
#include "install/copy.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: measure-host-root FILE\n");
        return 2;
    }
    const auto used = install::system_bytes("/");
    if (!used) {
        std::fprintf(stderr, "measure-host-root: / cannot be read\n");
        return 1;
    }
    const std::string file = argv[1];
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // Written whole under another name, then put in place: a walk reading
    // it never sees half a number.
    const std::string part = file + ".part";
    std::ofstream(part) << *used << "\n";
    std::filesystem::rename(part, file);
    std::printf("the running system: %llu bytes\n", static_cast<unsigned long long>(*used));
    return 0;
}
