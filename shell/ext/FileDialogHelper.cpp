// The watched file dialog's state (see FileDialogHelper.h).
#include "FileDialogHelper.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"

namespace Didez {

namespace {

constexpr char kSeparator = '/';
constexpr std::filesystem::perms kFolderMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

bool contains(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

FileDialogHelper::FileDialogHelper(std::string cacheRoot) : m_cacheRoot(std::move(cacheRoot)) {}

bool FileDialogHelper::isSafeNamespacePath(const std::string& path) {
    if (path.size() < 2 || path[0] != kSeparator) return false;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(kSeparator, start), path.size());
        const std::string segment = path.substr(start, end - start);
        // A remote name is the server's: it must not climb out of its folder
        // nor be read as another separator by the file layer.
        if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
            segment.find('\0') != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

std::string FileDialogHelper::namespacePathOf(const std::string& parsingName) {
    std::string path = parsingName;
    std::replace(path.begin(), path.end(), '\\', kSeparator);
    const size_t first = path.find(kSeparator);
    return first == std::string::npos ? std::string() : path.substr(first);
}

bool FileDialogHelper::addPendingPath(const std::string& path) {
    if (!isSafeNamespacePath(path)) {
        tv_log_err("FileDialogHelper: refused the name %s", path.c_str());
        return false;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!contains(m_pendingPaths, path)) {
        const std::string parent = path.substr(0, path.rfind(kSeparator));
        const std::string folder = m_cacheRoot + parent;
        if (tv_path_in_docroot(m_cacheRoot.c_str(), folder.c_str()) != TV_OK) return false;
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!error) std::filesystem::permissions(folder, kFolderMode, error);
        if (error) {
            tv_log_err("FileDialogHelper: cannot make %s: %s", folder.c_str(), error.message().c_str());
            return false;
        }
        m_pendingPaths.push_back(path);
    }
    m_pendingPath = path;
    return true;
}

std::string FileDialogHelper::pendingPath() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pendingPath;
}

bool FileDialogHelper::isPendingPath(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return contains(m_pendingPaths, path);
}

bool FileDialogHelper::isPromptedPath(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return contains(m_promptedPaths, path);
}

void FileDialogHelper::setPromptedPath(const std::string& path, bool prompted) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = std::find(m_promptedPaths.begin(), m_promptedPaths.end(), path);
    if (prompted && it == m_promptedPaths.end()) m_promptedPaths.push_back(path);
    if (!prompted && it != m_promptedPaths.end()) m_promptedPaths.erase(it);
}

}  // namespace Didez
