// The registrar: the script's tokens, its tree and the writes.
#include "os_registrar.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "plat_registry.h"

namespace tvos {

namespace {

constexpr char kClassesKey[] = "Software\\Classes";

enum class TokenKind { Word, Quoted, Equals, Open, Close };

struct Token {
    TokenKind kind;
    std::string text;
    int line;
};

// A parse failure with its line.
struct SyntaxError : std::runtime_error {
    SyntaxError(int line, const std::string& what) : std::runtime_error("line " + std::to_string(line) + ": " + what) {}
};

std::vector<Token> tokenize(const std::string& text) {
    std::vector<Token> out;
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '=' || c == '{' || c == '}') {
            out.push_back({c == '=' ? TokenKind::Equals : (c == '{' ? TokenKind::Open : TokenKind::Close),
                           std::string(1, c), line});
            ++i;
        } else if (c == '\'') {
            std::string s;
            const int start = line;
            ++i;
            for (;;) {
                if (i >= text.size()) throw SyntaxError(start, "unterminated quoted text");
                if (text[i] == '\'') {
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        s += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (text[i] == '\n') ++line;
                s += text[i++];
            }
            out.push_back({TokenKind::Quoted, s, start});
        } else {
            const size_t end = text.find_first_of(" \t\r\n={}'", i);
            out.push_back(
                {TokenKind::Word, text.substr(i, end == std::string::npos ? std::string::npos : end - i), line});
            i = end == std::string::npos ? text.size() : end;
        }
    }
    return out;
}

enum class Flag { None, NoRemove, ForceRemove, Delete };
enum class ValueKind { None, Text, Number };

struct Value {
    ValueKind kind = ValueKind::None;
    std::string text;
    uint32_t number = 0;
};

struct Key {
    Flag flag = Flag::None;
    std::string name;
    Value defaultValue;
    std::vector<std::pair<std::string, Value>> values;
    std::vector<Key> keys;
};

struct Root {
    plat_reg_root root;
    std::string prefix;  // key path the script's keys go under
    std::vector<Key> keys;
};

class Parser {
public:
    Parser(std::vector<Token> tokens, const std::map<std::string, std::string>& replacements, bool perUser)
        : t_(std::move(tokens)), replacements_(replacements), perUser_(perUser) {}

    std::vector<Root> parse() {
        std::vector<Root> roots;
        while (at_ < t_.size()) {
            const Token& name = next();
            if (name.kind != TokenKind::Word) throw SyntaxError(name.line, "a root key was expected");
            Root r = rootOf(name);
            expect(TokenKind::Open, "'{' after the root");
            r.keys = block();
            roots.push_back(std::move(r));
        }
        return roots;
    }

private:
    const Token& next() {
        if (at_ >= t_.size()) throw SyntaxError(t_.empty() ? 1 : t_.back().line, "unexpected end of script");
        return t_[at_++];
    }
    bool peek(TokenKind kind) const { return at_ < t_.size() && t_[at_].kind == kind; }
    void expect(TokenKind kind, const char* what) {
        const Token& tok = next();
        if (tok.kind != kind) throw SyntaxError(tok.line, std::string("expected ") + what);
    }

    Root rootOf(const Token& name) {
        const std::string& n = name.text;
        if (n == "HKCR" || n == "HKEY_CLASSES_ROOT")
            return Root{perUser_ ? PLAT_REG_CURRENT_USER : PLAT_REG_LOCAL_MACHINE, kClassesKey, {}};
        if (n == "HKCU" || n == "HKEY_CURRENT_USER") return Root{PLAT_REG_CURRENT_USER, "", {}};
        if (n == "HKLM" || n == "HKEY_LOCAL_MACHINE") return Root{PLAT_REG_LOCAL_MACHINE, "", {}};
        throw SyntaxError(name.line, "unknown root key " + n);
    }

    // %NAME% replaced, %% one %.
    std::string expand(const Token& tok) {
        std::string out;
        for (size_t i = 0; i < tok.text.size(); ++i) {
            if (tok.text[i] != '%') {
                out += tok.text[i];
                continue;
            }
            const size_t end = tok.text.find('%', i + 1);
            if (end == std::string::npos) throw SyntaxError(tok.line, "unclosed % in " + tok.text);
            if (end == i + 1) {
                out += '%';
            } else {
                const std::string name = tok.text.substr(i + 1, end - i - 1);
                auto it = replacements_.find(name);
                if (it == replacements_.end()) throw SyntaxError(tok.line, "no replacement for %" + name + "%");
                out += it->second;
            }
            i = end;
        }
        return out;
    }

    std::string nameToken() {
        const Token& tok = next();
        if (tok.kind != TokenKind::Word && tok.kind != TokenKind::Quoted)
            throw SyntaxError(tok.line, "a name was expected");
        const std::string name = expand(tok);
        // A key name is one part: a "\" would reach another key.
        if (name.empty() || name.find('\\') != std::string::npos)
            throw SyntaxError(tok.line, "not a key or value name: '" + name + "'");
        return name;
    }

    Value value() {
        const Token& kind = next();
        const Token& text = next();
        if (kind.kind != TokenKind::Word || text.kind != TokenKind::Quoted)
            throw SyntaxError(kind.line, "a value was expected (s 'text' or d 'number')");
        Value v;
        const std::string expanded = expand(text);
        if (kind.text == "s") {
            v.kind = ValueKind::Text;
            v.text = expanded;
        } else if (kind.text == "d") {
            v.kind = ValueKind::Number;
            v.number = number(expanded, text.line);
        } else {
            throw SyntaxError(kind.line, "unknown value kind " + kind.text);
        }
        return v;
    }

    static uint32_t number(const std::string& text, int line) {
        const bool hex = text.size() > 2 && (text[0] == '&') && (text[1] == 'H' || text[1] == 'h');
        const std::string digits = hex ? text.substr(2) : text;
        if (digits.empty()) throw SyntaxError(line, "not a number: '" + text + "'");
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
        if (*end != '\0' || errno == ERANGE || v > 0xFFFFFFFFull || digits[0] == '-' || digits[0] == '+')
            throw SyntaxError(line, "not a 32-bit number: '" + text + "'");
        return static_cast<uint32_t>(v);
    }

    static bool isVal(const Token& t) { return t.kind == TokenKind::Word && t.text == "val"; }
    static bool isFlag(const Token& t) {
        return t.kind == TokenKind::Word && (t.text == "NoRemove" || t.text == "ForceRemove" || t.text == "Delete");
    }

    std::vector<Key> block() {
        std::vector<Key> keys;
        for (;;) {
            if (at_ >= t_.size()) throw SyntaxError(t_.empty() ? 1 : t_.back().line, "'}' missing");
            if (peek(TokenKind::Close)) {
                ++at_;
                return keys;
            }
            const Token& first = t_[at_];
            // A value is written on registration and deleted on
            // unregistration whatever flag stands before it.
            if (isFlag(first) && at_ + 1 < t_.size() && isVal(t_[at_ + 1])) ++at_;
            if (isVal(t_[at_])) {
                ++at_;
                const std::string name = nameToken();
                expect(TokenKind::Equals, "'=' after the value name");
                pendingValues_.push_back({name, value()});
                continue;
            }
            Key k;
            if (first.kind == TokenKind::Word) {
                if (first.text == "NoRemove") k.flag = Flag::NoRemove;
                if (first.text == "ForceRemove") k.flag = Flag::ForceRemove;
                if (first.text == "Delete") k.flag = Flag::Delete;
                if (k.flag != Flag::None) ++at_;
            }
            k.name = nameToken();
            if (peek(TokenKind::Equals)) {
                ++at_;
                k.defaultValue = value();
            }
            if (peek(TokenKind::Open)) {
                ++at_;
                auto saved = std::move(pendingValues_);
                pendingValues_.clear();
                k.keys = block();
                k.values = std::move(pendingValues_);
                pendingValues_ = std::move(saved);
            }
            keys.push_back(std::move(k));
        }
    }

public:
    // Values set directly in a root block have no key to go to.
    bool strayValues() const { return !pendingValues_.empty(); }

private:
    std::vector<Token> t_;
    size_t at_ = 0;
    const std::map<std::string, std::string>& replacements_;
    bool perUser_;
    std::vector<std::pair<std::string, Value>> pendingValues_;
};

HRESULT fromErrno(int rc) {
    if (rc == 0) return S_OK;
    if (rc == EACCES || rc == EPERM) return E_ACCESSDENIED;
    return E_FAIL;
}

std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "\\" + b; }

HRESULT writeValue(plat_reg_root root, const std::string& key, const std::string& name, const Value& v) {
    if (v.kind == ValueKind::Text)
        return fromErrno(
            plat_reg_set_string(root, PLAT_REG_VIEW_64, key.c_str(), name.c_str(), PLAT_REG_SZ, v.text.c_str()));
    if (v.kind == ValueKind::Number)
        return fromErrno(
            plat_reg_set_number(root, PLAT_REG_VIEW_64, key.c_str(), name.c_str(), PLAT_REG_DWORD, v.number));
    return S_OK;
}

HRESULT registerKey(plat_reg_root root, const std::string& parent, const Key& k) {
    const std::string path = join(parent, k.name);
    if (k.flag == Flag::Delete || k.flag == Flag::ForceRemove) {
        const int rc = plat_reg_delete_key(root, PLAT_REG_VIEW_64, path.c_str());
        if (rc != 0 && rc != ENOENT) return fromErrno(rc);
        if (k.flag == Flag::Delete) return S_OK;
    }
    HRESULT hr = fromErrno(plat_reg_create_key(root, PLAT_REG_VIEW_64, path.c_str()));
    if (FAILED(hr)) return hr;
    hr = writeValue(root, path, "", k.defaultValue);
    for (size_t i = 0; SUCCEEDED(hr) && i < k.values.size(); ++i)
        hr = writeValue(root, path, k.values[i].first, k.values[i].second);
    for (size_t i = 0; SUCCEEDED(hr) && i < k.keys.size(); ++i) hr = registerKey(root, path, k.keys[i]);
    return hr;
}

HRESULT unregisterKey(plat_reg_root root, const std::string& parent, const Key& k) {
    const std::string path = join(parent, k.name);
    if (k.flag != Flag::NoRemove) {
        const int rc = plat_reg_delete_key(root, PLAT_REG_VIEW_64, path.c_str());
        return rc == ENOENT ? S_OK : fromErrno(rc);
    }
    for (const auto& v : k.values) {
        const int rc = plat_reg_delete_value(root, PLAT_REG_VIEW_64, path.c_str(), v.first.c_str());
        if (rc != 0 && rc != ENOENT) return fromErrno(rc);
    }
    for (const Key& sub : k.keys) {
        const HRESULT hr = unregisterKey(root, path, sub);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

Registrar::Registrar(bool perUser) : perUser_(perUser) {}

void Registrar::addReplacement(const std::string& name, const std::string& value) { replacements_[name] = value; }

HRESULT Registrar::registerScript(const std::string& text) { return run(text, true); }

HRESULT Registrar::unregisterScript(const std::string& text) { return run(text, false); }

HRESULT Registrar::run(const std::string& text, bool doRegister) {
    error_.clear();
    std::vector<Root> roots;
    try {
        Parser parser(tokenize(text), replacements_, perUser_);
        roots = parser.parse();
        if (parser.strayValues()) throw SyntaxError(1, "a value outside any key");
    } catch (const SyntaxError& e) {
        error_ = e.what();
        return E_INVALIDARG;
    }
    for (const Root& r : roots) {
        for (const Key& k : r.keys) {
            const HRESULT hr = doRegister ? registerKey(r.root, r.prefix, k) : unregisterKey(r.root, r.prefix, k);
            if (FAILED(hr)) {
                error_ = "cannot write " + join(r.prefix, k.name);
                return hr;
            }
        }
    }
    return S_OK;
}

}  // namespace tvos
