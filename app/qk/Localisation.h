// Localised message lookup: user-visible English texts are the keys of a
// strings file of the user's language ("<folder>/<locale>/<locale><suffix>",
// or the language's file when the locale's is missing); TVLOCAL::format
// returns the translation, or the key itself, formatted printf-style.
//
// Thread rule: load once at start-up on the main thread; lookups and format
// run on any thread afterwards and only read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace TVLOCAL {

class Parser {
public:
    explicit Parser(const std::string& suffix) : suffix(suffix) {}
    virtual ~Parser() = default;
    // Fills the table; throws a text ending in "\n" on failure.
    virtual void parse() = 0;
    // The key's text, or the key itself.
    virtual std::string value(const std::string& key) const = 0;

    std::string locale;
    std::string folder;
    std::string suffix;
};

class KVParser : public Parser {
public:
    using Parser::Parser;
    void parse() override;
    std::string value(const std::string& key) const override;

    std::map<std::string, std::string> entries;

    // Reads the lines of a strings file into entries (see the header comment
    // of the source); exposed for tests.
    void parseText(const std::string& text);
};

class StringTable {
public:
    // Installs parser (owned from now on) and parses; throws "Parser is NULL\n"
    // or the parser's text. The parser stays installed after a failure.
    void load(Parser* parser, const std::string& locale, const std::string& folder);
    std::string lookup(const std::string& key) const;
    void reset();
    bool hasParser() const { return static_cast<bool>(m_parser); }

private:
    std::unique_ptr<Parser> m_parser;
};

StringTable& localisation_table_instance();

// The key's translation formatted with the values, at most 999 characters.
std::string format(const char* key, ...) __attribute__((format(printf, 1, 2)));

// A fixed text's translation, as format would give it without values ("%%"
// is one per cent sign), but without reading any: a conversion in the key or
// its translation is left as written.
std::string text(const char* key);

// The conversion specifiers of a printf format in order ("%%" left out), as
// written without flags and widths: "s", "d", "lu", "1$s" ...
std::string conversionSignature(const std::string& format);

}  // namespace TVLOCAL
