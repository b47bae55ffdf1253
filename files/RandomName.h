#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `length` characters drawn at random from `alphabet`, for names of files
// that must not meet a name already in use.
std::string RandomName(std::size_t length,
                       std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789");
