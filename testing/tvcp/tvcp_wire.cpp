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

void Reader::feed(const char* data, size_t len) {
    // Everything taken: start the buffer afresh instead of moving nothing.
    if (at_ == buffer_.size()) {
        buffer_.clear();
        at_ = scan_ = 0;
    }
    buffer_.append(data, len);
}

bool Reader::next(std::string& raw, Message& out) {
    // The end: a line feed after a line feed, carriage returns not counting.
    // The scan goes on where the last one stopped, so bytes that arrive a
    // few at a time are looked at once.
    size_t end = std::string::npos;
    for (; scan_ < buffer_.size(); ++scan_) {
        const char c = buffer_[scan_];
        if (c == '\r') continue;
        if (c == '\n' && prev_ == '\n') {
            end = scan_ + 1;
            break;
        }
        prev_ = (unsigned char)c;
    }
    if (end == std::string::npos) return false;
    raw.assign(buffer_, at_, end - at_);
    at_ = scan_ = end;
    prev_ = -1;
    // Whole messages taken from the front are dropped once they are most of
    // the buffer, so a long run of small messages is not moved per message.
    if (at_ > kCompactAt && at_ * 2 > buffer_.size()) {
        buffer_.erase(0, at_);
        at_ = scan_ = 0;
    }

    out = Message();
    bool header = false;
    std::string line;
    for (size_t at = 0; at < raw.size();) {
        // One line, its carriage returns dropped.
        size_t nl = raw.find('\n', at);
        if (nl == std::string::npos) nl = raw.size();
        line.clear();
        for (size_t i = at; i < nl; ++i)
            if (raw[i] != '\r') line += raw[i];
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
        const size_t value_at = colon + 1 < line.size() && line[colon + 1] == ' ' ? colon + 2 : colon + 1;
        std::string value = line.substr(value_at);
        if (colon == 4 && line.compare(0, 4, "Type") == 0)
            out.type = std::move(value);
        else
            out.set(line.substr(0, colon), value);
    }
    if (!header) out.type.clear();
    return true;
}

void appendEscaped(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    size_t plain = 0;  // where the run of bytes that stand for themselves began
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c != 0x7f && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text, plain, std::string::npos);
}

std::string escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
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
    // Held lines gather in place; a line on its own is built in a buffer kept
    // between lines.
    std::string& text = held_ ? pending_ : single_;
    if (!held_) text.clear();
    text.reserve(text.size() + key.size() + value.size() + 2);
    text += key;
    text += ' ';
    appendEscaped(text, value);
    text += '\n';
    if (held_) return;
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
