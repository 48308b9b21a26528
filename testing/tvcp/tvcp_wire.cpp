// The stand-in's DREXMGR codec and its record file.
#include "tvcp_wire.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace tvcp {

Message& Message::set(const std::string& name, const std::string& value) {
    for (auto& f : fields)
        if (f.first == name) {
            f.second = value;
            return *this;
        }
    fields.emplace_back(name, value);
    return *this;
}

Message& Message::set(const std::string& name, unsigned long long value) { return set(name, std::to_string(value)); }

std::string Message::get(const std::string& name) const {
    for (const auto& f : fields)
        if (f.first == name) return f.second;
    return std::string();
}

bool Message::has(const std::string& name) const {
    for (const auto& f : fields)
        if (f.first == name && !f.second.empty()) return true;
    return false;
}

std::string encode(const Message& m, bool crlf) {
    const char* eol = crlf ? "\r\n" : "\n";
    std::string out = "DREXMGR " + std::to_string(m.version) + eol;
    out += "Type: " + m.type + eol;
    for (const auto& f : m.fields) {
        if (f.second.empty()) continue;  // an empty value is an absent field
        out += f.first + ": " + f.second + eol;
    }
    out += eol;
    return out;
}

bool Reader::next(std::string& raw, Message& out) {
    // The end: a line feed after a line feed, carriage returns not counting.
    size_t end = std::string::npos;
    int prev = -1;
    for (size_t i = 0; i < buffer_.size(); ++i) {
        char c = buffer_[i];
        if (c == '\r') continue;
        if (c == '\n' && prev == '\n') {
            end = i + 1;
            break;
        }
        prev = (unsigned char)c;
    }
    if (end == std::string::npos) return false;
    raw = buffer_.substr(0, end);
    buffer_.erase(0, end);

    out = Message();
    std::string text;
    for (char c : raw)
        if (c != '\r') text += c;
    bool header = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.empty()) {
            if (header) break;
            continue;
        }
        if (!header) {
            if (line.compare(0, 8, "DREXMGR ") == 0) {
                header = true;
                out.version = std::atoi(line.c_str() + 8);
            }
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        std::string name = line.substr(0, colon);
        if (name == "Type")
            out.type = value;
        else
            out.set(name, value);
    }
    if (!header) out.type.clear();
    return true;
}

std::string escape(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += (char)c;
            }
        }
    }
    return out;
}

bool Record::open(const std::string& path) {
    // A new file for every run: never follow or reuse what lies there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    file_ = fdopen(fd, "w");
    if (!file_) {
        ::close(fd);
        return false;
    }
    return true;
}

void Record::line(const std::string& key, const std::string& value) {
    if (!file_) return;
    std::string text = key + " " + escape(value) + "\n";
    if (held_) {
        pending_ += text;
        return;
    }
    fwrite(text.data(), 1, text.size(), file_);
    fflush(file_);
}

void Record::release() {
    held_ = false;
    if (!file_ || pending_.empty()) return;
    fwrite(pending_.data(), 1, pending_.size(), file_);
    fflush(file_);
    pending_.clear();
}

Record::~Record() {
    if (file_) fclose(file_);
}

}  // namespace tvcp
