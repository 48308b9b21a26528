// Strings files and the localised format.
//
// A strings file is UTF-8 with one entry per line: a key, "=" and the text.
// The key is taken as written; the text loses blanks and double quotes at
// both ends. Lines with no "=" or more than one, an empty key or an empty
// text are ignored; a later entry replaces an earlier one. An entry whose
// conversion specifiers differ from its key's is dropped with a log line:
// format would otherwise read values of the wrong kind or number.
#include "Localisation.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <QString>

#include "Logger.h"
#include "tvplatform/tv_str.h"

namespace TVLOCAL {

namespace {

const char* const kTrimChars = " \t\n\r\f\v\"";
constexpr size_t kFormatBuffer = 1000;

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(kTrimChars);
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(kTrimChars);
    return s.substr(a, b - a + 1);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string conversionSignature(const std::string& f) {
    std::string sig;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        ++i;
        if (i < f.size() && f[i] == '%') continue;
        std::string spec;
        // position ("1$")
        size_t j = i;
        while (j < f.size() && isdigit(static_cast<unsigned char>(f[j]))) ++j;
        if (j < f.size() && f[j] == '$' && j > i) {
            spec = f.substr(i, j + 1 - i);
            i = j + 1;
        }
        while (i < f.size() && strchr("-+ #0'", f[i])) ++i;
        while (i < f.size() && (isdigit(static_cast<unsigned char>(f[i])) || f[i] == '*' || f[i] == '.')) {
            if (f[i] == '*') spec += '*';  // a width taken from the values counts as one
            ++i;
        }
        while (i < f.size() && strchr("hlLqjzt", f[i])) spec += f[i++];
        if (i < f.size()) spec += f[i];
        sig += spec;
        sig += ',';
    }
    return sig;
}

void KVParser::parseText(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line, '\n')) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || line.find('=', eq + 1) != std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = trimmed(line.substr(eq + 1));
        if (key.empty() || value.empty()) continue;
        if (conversionSignature(key) != conversionSignature(value)) {
            Qk::Core::logWarning(QStringLiteral("Strings file entry dropped, its conversions differ from the key's: %1")
                                     .arg(QString::fromStdString(key)));
            continue;
        }
        entries[key] = value;
    }
}

void KVParser::parse() {
    const std::string language = locale.substr(0, locale.find('_'));
    entries.clear();
    if (language == "en") return;
    std::string path = folder + "/" + locale + "/" + locale + suffix;
    if (!fileExists(path) && locale.find('_') != std::string::npos)
        path = folder + "/" + language + "/" + language + suffix;
    if (!fileExists(path)) throw std::string("Could not find locale strings file for: ") + locale + "\n";
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::string("Could not open ") + path + "\n";
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!tv_utf8_is_valid(text.c_str(), text.size())) throw std::string("File contains invalid utf8: ") + path + "\n";
    parseText(text);
}

std::string KVParser::value(const std::string& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? key : it->second;
}

void StringTable::load(Parser* parser, const std::string& locale, const std::string& folder) {
    if (!parser) throw std::string("Parser is NULL\n");
    m_parser.reset(parser);
    m_parser->folder = folder;
    m_parser->locale = locale;
    m_parser->parse();
}

std::string StringTable::lookup(const std::string& key) const { return m_parser ? m_parser->value(key) : key; }

void StringTable::reset() { m_parser.reset(); }

StringTable& localisation_table_instance() {
    static StringTable table;
    return table;
}

std::string text(const char* key) {
    if (!key) return std::string();
    const std::string translated = localisation_table_instance().lookup(key);
    std::string out;
    out.reserve(translated.size());
    for (size_t i = 0; i < translated.size(); ++i) {
        out += translated[i];
        if (translated[i] == '%' && i + 1 < translated.size() && translated[i + 1] == '%') ++i;
    }
    return out;
}

std::string format(const char* key, ...) {
    if (!key) return std::string();
    const std::string fmt = localisation_table_instance().lookup(key);
    char buf[kFormatBuffer] = {};
    va_list ap;
    va_start(ap, key);
    vsnprintf(buf, kFormatBuffer, fmt.c_str(), ap);
    va_end(ap);
    return std::string(buf);
}

}  // namespace TVLOCAL
