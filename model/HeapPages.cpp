#include "model/HeapPages.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

void UseLargeHeapPages(char** argv) {
    static constexpr char tunable[] = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables != nullptr && std::strstr(tunables, tunable) != nullptr)
        return; // asked already (by us, or by the user either way)
    std::string value = tunables != nullptr && *tunables != '\0' ? std::string(tunables) + ":" : "";
    value += std::string(tunable) + "=1";
    if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Not started again: on as we are, without passing the setting on.
    if (tunables != nullptr)
        setenv("GLIBC_TUNABLES", tunables, 1);
    else
        unsetenv("GLIBC_TUNABLES");
}
