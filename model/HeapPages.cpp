#include "model/HeapPages.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

void UseLargeHeapPages(char** argv) {
    static constexpr char tunable[] = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && std::strstr(tunables, tunable) != nullptr)
        return; // asked already (by us, or by the user either way)
    // Started again by the program's own path: a process started as
    // /proc/self/exe is named "exe" (in ps and top, and to pkill).
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !std::filesystem::is_regular_file(program, error))
        return; // no path to it (gone, or replaced since it started): on as we are
    std::string value = tunables != nullptr && *tunables != '\0' ? std::string(tunables) + ":" : "";
    value += std::string(tunable) + "=1";
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
        return;
    execv(program.c_str(), argv);
    // Not started again: on as we are, without passing the setting on.
    if (tunables != nullptr)
        setenv("GLIBC_TUNABLES", tunables, 1);
    else
        unsetenv("GLIBC_TUNABLES");
}
