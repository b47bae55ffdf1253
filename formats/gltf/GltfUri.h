#pragma once

// The URIs a glTF file names its buffers and pictures by.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A URI's percent escapes decoded; none where one is malformed.
std::optional<std::string> DecodeUri(std::string_view uri);

// The bytes of a "data:" URI whose data is base64 ("data:MEDIA;base64,DATA");
// none for any other URI or malformed base64.
std::optional<std::vector<std::byte>> DataUriBytes(std::string_view uri);
