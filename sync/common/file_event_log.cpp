// The file-event log (see file_event_log.h).
#include "file_event_log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_time.h"

namespace {

std::atomic<FILE*> g_file{nullptr};

// Lines longer than this are cut (still ended by a line feed when the
// caller's text had one).
constexpr size_t kLineMax = 4096;

}  // namespace

int32_t Open_file_event_log(Sync_logger* logger, const char* path) {
    SYNC_LOG(logger, SYNC_LOG_NORMAL) << "Start global event log to \"" << (path ? path : "") << "\"";
    FILE* file = path ? std::fopen(path, "a+") : nullptr;
    if (!file) {
        // A null path never reaches fopen, so errno would be stale; EINVAL stands in for it.
        const int32_t code = tv_err_from_errno(path ? errno : EINVAL);
        SYNC_LOG(logger, SYNC_LOG_ERROR) << "Can't open file event log file \"" << (path ? path : "") << "\" ("
                                         << tv_err_name(code) << ")";
        return code;
    }
    // A second open replaces the first log. No writer may be running then, since it could still
    // hold the old pointer when the file is closed.
    FILE* old = g_file.exchange(file);
    if (old) std::fclose(old);
    return 0;
}

int32_t Close_file_event_log(Sync_logger* logger) {
    // The exchange leaves null behind, so a second close finds nothing to close.
    FILE* file = g_file.exchange(nullptr);
    if (file) {
        SYNC_LOG(logger, SYNC_LOG_NORMAL) << "Stop global event log";
        std::fclose(file);
    }
    return 0;
}

size_t Format_file_event_prefix(int64_t seconds, char* out, size_t size) {
    struct tm tm {};
    if (tv_time_localtime(&seconds, &tm) != TV_OK) return 0;
    const int n = std::snprintf(out, size, "%04d-%02d-%02d,%02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // The prefix has 20 characters for a four-digit year, as in "2024-03-05,07:08:09 ", so a size
    // of 21 fits it with the terminator and a size of 20 gives 0.
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

void Write_file_event_timestamp(const char* format, ...) {
    FILE* file = g_file.load();
    if (!file || !format) return;
    char line[kLineMax];
    const size_t prefix = Format_file_event_prefix(static_cast<int64_t>(std::time(nullptr)), line, sizeof line);
    if (prefix == 0) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(line + prefix, sizeof line - prefix, format, ap);
    va_end(ap);
    if (n <= 0) return;
    size_t len = prefix + static_cast<size_t>(n);
    // vsnprintf returns the length the whole text would have had. With a 20-byte prefix and 5000
    // bytes of text, len is 5020 and becomes 4095; the line feed then replaces the last kept byte,
    // line[4094]. Only the format's own ending is looked at, not that of an argument.
    if (len >= sizeof line) {
        len = sizeof line - 1;
        if (format[0] && format[std::char_traits<char>::length(format) - 1] == '\n') line[len - 1] = '\n';
    }
    // One write per line: stdio locks the stream for the call.
    std::fwrite(line, 1, len, file);
    std::fflush(file);
}
