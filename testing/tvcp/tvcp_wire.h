// The stand-in's own DREXMGR reader and writer and the record file. They are
// written apart from the program's readers on purpose, so that a fault there
// cannot hide behind the same fault here: fields are taken in any order (the
// Type line need not come first), carriage returns are dropped, a repeated
// field replaces the earlier value.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tvcp {

struct Message {
    int version = 2;
    std::string type;
    std::vector<std::pair<std::string, std::string>> fields;  // in the order written

    Message() = default;
    explicit Message(std::string t) : type(std::move(t)) {}
    Message& set(const std::string& name, const std::string& value);
    Message& set(const std::string& name, unsigned long long value);
    std::string get(const std::string& name) const;
    bool has(const std::string& name) const;
};

// The bytes of a message: header, Type line, fields in their order, empty
// line; "\r\n" line ends when crlf is set.
std::string encode(const Message& m, bool crlf);

// Collects bytes and hands out whole messages.
class Reader {
public:
    void feed(const char* data, size_t len);
    // The raw bytes (carriage returns kept) and the parsed message of the next
    // complete message; false when none is complete yet. A message without
    // header is handed out with an empty type.
    bool next(std::string& raw, Message& out);

private:
    // Taken messages are dropped from the front once more than this lies there.
    static const size_t kCompactAt = 1u << 16;
    std::string buffer_;
    size_t at_ = 0;    // where the next message begins
    size_t scan_ = 0;  // how far the search for its end has looked
    int prev_ = -1;    // the last byte looked at that was no carriage return
};

// Text escaped for one record line: backslash, line feed, carriage return,
// tab and other control bytes as \\, \n, \r, \t, \xHH.
std::string escape(const std::string& text);
// The same, appended to out.
void appendEscaped(std::string& out, const std::string& text);

// The record file: "<key> <escaped value>" lines, flushed one by one so that
// a run that aborts leaves everything before the abort.
class Record {
public:
    bool open(const std::string& path);
    void line(const std::string& key, const std::string& value);
    // While held, lines gather and go out in one write at release(); a
    // caller releases before the bytes the lines describe leave the program.
    void hold() { held_ = true; }
    void release();
    ~Record();

private:
    FILE* file_ = nullptr;
    bool held_ = false;
    std::string pending_, single_;
};

}  // namespace tvcp
