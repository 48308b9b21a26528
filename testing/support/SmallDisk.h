// A small tmpfs mounted on a folder for one test: one the test fills to
// the last byte and empties again (a real full file system under the real
// data file, so that SQLite itself reports the disk full), or a folder that
// is a file system of its own, as a sync folder may be. Mounting needs
// root (CI runs so); elsewhere mounted() is false and the test skips.
// The mount goes when the object does (detached, so a store still open on
// it does not keep it), before the test's temporary folder is removed when
// declared after it. A test that swaps it for a fresh one (mountFresh)
// runs only in a mount namespace of its own, which
// testing/ownmounts/run-in-own-mount-namespace makes and says so in
// TV_OWN_MOUNT_NAMESPACE: the programs it starts share the namespace and
// see the mounts, and nothing of them reaches the machine.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

class SmallDisk {
public:
    static constexpr unsigned long kDefaultBytes = 3ul << 20;

    explicit SmallDisk(const std::string& folder, unsigned long bytes = kDefaultBytes)
        : m_folder(folder), m_options("size=" + std::to_string(bytes) + ",mode=0700") {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        m_error = ec.value();
        if (!ec) mountHere();
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    // Why it is not mounted.
    std::string error() const { return std::strerror(m_error); }
    // Set by the wrapper once the namespace is the program's own.
    static constexpr const char* kOwnNamespace = "TV_OWN_MOUNT_NAMESPACE";
    static bool inOwnNamespace() { return std::getenv(kOwnNamespace) != nullptr; }
    // Unmounted, its content with it, and a fresh empty one mounted in its
    // place; true when that one is.
    bool mountFresh() {
        if (m_mounted && ::umount2(m_folder.c_str(), 0) != 0) {
            m_error = errno;
            return false;
        }
        m_mounted = false;
        return mountHere();
    }
    // Mounts it again read-only, as a read-only data folder is; true when it is.
    bool makeReadOnly() {
        return m_mounted &&
               ::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    const std::string& folder() const { return m_folder; }

    // Writes a filler file until not one byte more fits; true when the disk
    // ended full.
    bool fill() {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0) return false;
        bool full = false;
        // Large pieces first, then single bytes for the last page's rest.
        for (const size_t piece : {size_t(64) << 10, size_t(1)}) {
            const std::vector<char> zeros(piece, 0);
            for (;;) {
                const ssize_t n = ::write(fd, zeros.data(), zeros.size());
                if (n < 0) {
                    full = errno == ENOSPC;
                    break;
                }
            }
        }
        ::close(fd);
        return full;
    }
    // Removes the filler: the disk has room again.
    void makeRoom() { ::unlink(filler().c_str()); }

private:
    std::string filler() const { return m_folder + "/FILLER"; }
    bool mountHere() {
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, m_options.c_str()) == 0;
        m_error = m_mounted ? 0 : errno;
        return m_mounted;
    }

    std::string m_folder;
    std::string m_options;
    bool m_mounted = false;
    int m_error = 0;
};
