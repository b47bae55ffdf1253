/*
 * Draws each character from one generator, seeded once per process and shared under a lock;
 * `alphabet` must not be empty.
 */
#include "files/RandomName.h"

#include <mutex>
#include <random>

std::string RandomName(std::size_t length, std::string_view alphabet) {
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard guard(lock);
    std::string name;
    for (std::size_t i = 0; i < length; ++i)
        name += alphabet[random() % alphabet.size()];
    return name;
}
