// A schema-less JSON document: starts as an empty object and offers member
// access by name with defaults, text in and out and a few structural
// operations. Response classes of the version-1 Files API derive from it.
// Nothing is declared per field: the document is the record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace Tavela {
namespace Foundation {

class ISerializable {
public:
    virtual bool isEmpty() const = 0;
    virtual bool isArray() const = 0;
    virtual bool isObject() const = 0;
    virtual void clear() = 0;
    virtual void makeArray() = 0;
    virtual void makeObject() = 0;
    virtual std::string getString(const std::string& name, const std::string& defaultValue) const = 0;
    virtual bool getBool(const std::string& name, bool defaultValue) const = 0;
    virtual int64_t getInt64(const std::string& name, int64_t defaultValue) const = 0;
    virtual double getDouble(const std::string& name, double defaultValue) const = 0;
    virtual void parse(const std::string& text) = 0;
    virtual void assign(const rapidjson::Value& value) = 0;
    virtual void setValue(const rapidjson::Value& value) = 0;
    virtual void parseBytes(const std::vector<uint8_t>& bytes) = 0;
    virtual std::string toString() const = 0;
    virtual const rapidjson::Value& value() const = 0;
    virtual std::vector<uint8_t> toBytes() const = 0;

protected:
    ~ISerializable() = default;
};

class Serializable : public virtual ISerializable {
public:
    Serializable();
    Serializable(const Serializable&) = delete;
    Serializable& operator=(const Serializable&) = delete;
    virtual ~Serializable();

    // Appends a deep copy of the other's document when this one is an array.
    virtual void append(const ISerializable& other);
    // Sets member name to an array of the texts; a null document becomes an
    // object first. A document of any other kind is left unchanged.
    virtual void setStringList(const std::string& name, const std::vector<std::string>& texts);
    // The string elements of an array, in order; other kinds are skipped.
    virtual std::vector<std::string> toStringList(const rapidjson::Value& array) const;
    // Moves the last member into the removed one's place; false when absent.
    virtual bool removeField(const std::string& name);
    // The document is an object with the member, and the member is not null.
    virtual bool hasField(const std::string& name) const;
    // The member's value; AppError TV_EINVAL when the document has no such
    // member.
    virtual rapidjson::Value& field(const std::string& name);
    virtual bool equals(const Serializable& other) const;
    virtual bool notEquals(const Serializable& other) const;
    virtual rapidjson::Value& value();
    void setValue(const rapidjson::Value& value) override;

    bool isEmpty() const override;
    bool isArray() const override;
    bool isObject() const override;
    void clear() override;
    void makeArray() override;
    void makeObject() override;
    std::string getString(const std::string& name, const std::string& defaultValue) const override;
    bool getBool(const std::string& name, bool defaultValue) const override;
    int64_t getInt64(const std::string& name, int64_t defaultValue) const override;
    double getDouble(const std::string& name, double defaultValue) const override;
    // A syntax error keeps the earlier document and is not reported.
    void parse(const std::string& text) override;
    void assign(const rapidjson::Value& value) override;
    // Parses the bytes as text (up to a zero byte); an empty vector does nothing.
    void parseBytes(const std::vector<uint8_t>& bytes) override;
    // Compact text; "" for a null document.
    std::string toString() const override;
    const rapidjson::Value& value() const override;
    std::vector<uint8_t> toBytes() const override;

private:
    // The member's value when the document is a non-empty object holding a
    // non-null member of that name, else null.
    const rapidjson::Value* member(const std::string& name) const;

    rapidjson::Document m_document;
};

}  // namespace Foundation
}  // namespace Tavela
