// A small file's bytes in one go, without the stream library: the registry
// view and the browser search read a few such files at start.
#pragma once

#include <optional>
#include <string>

// The whole content of the file at path; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);
