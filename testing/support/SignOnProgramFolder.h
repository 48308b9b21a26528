// A program folder as the installer lays it out for sign-on: the built
// sign-on library under its installed name with its browser module beside
// it, where the sign-on adapter loads it from.
#pragma once

#include <filesystem>
#include <string>

namespace Tavela::Testing {

// Makes folder when missing and copies both files into it.
inline void installSignOnLibrary(const std::filesystem::path& folder, const std::string& library,
                                 const std::string& browserModule) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(library, folder / "liblogonview.so");
    std::filesystem::copy_file(browserModule, folder / std::filesystem::path(browserModule).filename());
}

}  // namespace Tavela::Testing
