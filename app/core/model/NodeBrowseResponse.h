// The Node API's answer to a folder listing:
//   node::NodeError            the error part of an answer, with the text to
//                              show for it;
//   Core::NodeBrowseResponse   the answer document, its error part, the
//                              folder's own representation ("self") and its
//                              children, each stamped with the answer's
//                              "application".
//
// Thread rule: plain values that live on the thread that uses them.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

#include "Serializeable.h"

namespace node {

class NodeError : public Core::SerializeableBase {
public:
    // Stores the error object as the server sent it.
    void setData(const QVariantMap& data) override;

    // 0 when absent or no integer.
    int code() const;
    QString internalMessage() const;
    QString userMessage() const;
    // The user message, else the internal one, else "Node error"; with
    // " (code N)" appended for a code other than 0 unless the text already
    // speaks of a code.
    QString message() const;
    bool isEmpty() const { return m_data.isEmpty(); }
};

}  // namespace node

namespace Core {

class NodeBrowseResponse : public SerializeableBase {
public:
    NodeBrowseResponse() = default;
    NodeBrowseResponse(NodeBrowseResponse&& other) noexcept;
    NodeBrowseResponse& operator=(NodeBrowseResponse&& other) noexcept;
    NodeBrowseResponse(const NodeBrowseResponse&) = delete;
    NodeBrowseResponse& operator=(const NodeBrowseResponse&) = delete;
    ~NodeBrowseResponse() override;

    // Reads an answer: "self" (or the whole document), then either the
    // error part (the items stay as they were) or the items. Items that are
    // not a list throw Core::JsonException 1 "\"items\" value is missing",
    // leaving the document and "self" set and no items.
    void setData(const QVariantMap& document) override;

    // Whether the answer carried an error object, and its text.
    bool hasError() const { return !m_error.isEmpty(); }
    QString errorText() const { return m_error.message(); }

    quint64 itemCount() const;
    quint64 totalCount() const;
    const std::vector<std::unique_ptr<FileRepresentation>>& items() const { return m_items; }
    const FileRepresentation& self() const { return m_self; }
    const node::NodeError& error() const { return m_error; }

private:
    node::NodeError m_error;
    std::vector<std::unique_ptr<FileRepresentation>> m_items;
    FileRepresentation m_self;
};

}  // namespace Core
