// A small tmpfs mounted on a folder for one test, which the test fills to
// the last byte and empties again: a real full file system under the real
// data file, so that SQLite itself reports the disk full. Mounting needs
// root (CI runs so); elsewhere mounted() is false and the test skips.
// The mount goes when the object does (detached, so a store still open on
// it does not keep it), before the test's temporary folder is removed when
// declared after it.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

class SmallDisk {
public:
    static constexpr unsigned long kDefaultBytes = 3ul << 20;

    explicit SmallDisk(const std::string& folder, unsigned long bytes = kDefaultBytes) : m_folder(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        m_mounted = !ec && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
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

    std::string m_folder;
    bool m_mounted = false;
};
