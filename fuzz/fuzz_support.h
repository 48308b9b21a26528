// Shared pieces of the fuzz targets: a reader that hands out the fuzzer's
// bytes as numbers, pieces and NUL-terminated texts, the check that ends a
// run with a message when a property fails, and the quiet log every target
// starts with.
//
// Thread rule: one FuzzInput per run, used by the thread that runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tvplatform/tv_log.h"

namespace tvfuzz {

// Ends the run with the property's text so that libFuzzer records the input.
[[noreturn]] inline void failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::tvfuzz::failed(#cond, __FILE__, __LINE__))

// The run's log lines would only slow the fuzzer down; errors are what the
// targets provoke on purpose.
inline void quietLog() {
    static const bool done = [] {
        tv_log_set_enabled(0);
        tv_log_set_echo_level(-1);
        return true;
    }();
    (void)done;
}

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t remaining() const { return m_size - m_pos; }
    bool empty() const { return m_pos >= m_size; }

    // One byte, 0 once the input is used up.
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }

    // Bytes up to the next separator byte (dropped) or the end.
    std::string until(char separator) {
        std::string out;
        while (m_pos < m_size) {
            char c = static_cast<char>(m_data[m_pos++]);
            if (c == separator) break;
            out.push_back(c);
        }
        return out;
    }

    // At most n bytes.
    std::string take(size_t n) {
        if (n > remaining()) n = remaining();
        std::string out(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return out;
    }

    std::string rest() { return take(remaining()); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The bytes up to the first NUL: how C text from outside arrives.
inline std::string asText(const uint8_t* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    return s.substr(0, s.find('\0'));
}

}  // namespace tvfuzz
