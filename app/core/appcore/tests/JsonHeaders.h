// The content type the API stand-in's JSON answers carry, for the tests that
// route JSON documents.
#pragma once

#include <string>
#include <utility>
#include <vector>

inline const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};
