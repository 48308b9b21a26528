// The XML binding layer: the reader's walk (which handler sees which event),
// rejected roots, partial and malformed documents with the destruction of
// what is still open, data fed in pieces; and the writer's exact output.
#include <gtest/gtest.h>

#include <QPointer>
#include <QStringList>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

#include "qk/xml/XmlReader.h"
#include "qk/xml/XmlWriter.h"

namespace {

using Qk::Xml::IXmlDeserializer;
using Qk::Xml::IXmlReaderDelegate;
using Qk::Xml::IXmlWriterDelegate;
using Qk::Xml::XmlReader;
using Qk::Xml::XmlWriter;

// What the handlers saw, in order, and which of them are alive.
struct Journal {
    QStringList events;
    std::vector<QPointer<QObject>> made;
    QStringList labels;  // of every handler made, in order
    int destroyed(const QString& label) const { return events.count(label + " destroyed"); }
};

// A handler whose answer for a child depends on the child's name:
// "self..." -> itself, "skip..." -> null, "loose..." -> a new handler that
// nobody owns (as a feed's entries), anything else -> a new handler that this
// one owns and destroys with itself (as an entry owns its authors).
class Node : public QObject, public IXmlDeserializer {
public:
    Node(Journal* journal, const QString& label) : m_journal(journal), m_label(label) {
        setObjectName(label);
        journal->made.emplace_back(this);
        journal->labels << label;
    }
    ~Node() override {
        m_journal->events << m_label + " destroyed";
        for (Node* n : m_owned) delete n;
    }

    IXmlDeserializer* childDeserializer(XmlReader* reader, const QStringRef&, const QStringRef& name,
                                        const QXmlStreamAttributes&) override {
        m_journal->events << m_label + " child " + name + " parent=" + reader->parentName();
        if (name.startsWith(QLatin1String("self"))) return this;
        if (name.startsWith(QLatin1String("skip"))) return nullptr;
        auto* node = new Node(m_journal, name.toString());
        if (!name.startsWith(QLatin1String("loose"))) m_owned.push_back(node);
        return node;
    }
    void endElement(XmlReader* reader, const QStringRef&, const QStringRef& name) override {
        m_journal->events << m_label + " end " + name + " parent=" + reader->parentName();
    }
    void startElement(XmlReader* reader, const QXmlStreamAttributes& attributes) override {
        QString attrs;
        for (const auto& a : attributes) attrs += QStringLiteral(" %1=%2").arg(a.name(), a.value());
        m_journal->events << m_label + " start" + attrs + " parent=" + reader->parentName();
    }
    void characters(XmlReader*, const QStringRef& text) override {
        m_journal->events << m_label + " text [" + text + "]";
    }

private:
    Journal* m_journal;
    QString m_label;
    std::vector<Node*> m_owned;
};

// Hands out a Node for every root but "reject"; the test owns that root.
class Delegate : public IXmlReaderDelegate {
public:
    explicit Delegate(Journal* journal) : m_journal(journal) {}
    ~Delegate() override { delete m_root.data(); }
    IXmlDeserializer* rootDeserializer(XmlReader*, const QStringRef& namespaceUri, const QStringRef& name,
                                       const QXmlStreamAttributes& attributes) override {
        m_journal->events << "root " + name + " ns=" + namespaceUri + " attrs=" + QString::number(attributes.size());
        if (name == QLatin1String("reject")) return nullptr;
        auto* node = new Node(m_journal, name.toString());
        m_root = node;
        return node;
    }
    void documentFinished(XmlReader*) override { m_journal->events << "finished"; }
    void parseError(XmlReader*, int code, const QString&) override {
        m_journal->events << "error " + QString::number(code);
    }

private:
    Journal* m_journal;
    QPointer<Node> m_root;
};

struct Walk : ::testing::Test {
    Journal journal;
    std::unique_ptr<Delegate> delegate = std::make_unique<Delegate>(&journal);
    XmlReader reader;
    Walk() { reader.setDelegate(delegate.get()); }
    ~Walk() override {
        reader.clear();
        delegate.reset();
        // Loose handlers that completed belong to the test.
        for (auto& p : journal.made) delete p.data();
    }
    void feed(const char* text) {
        reader.addData(QByteArray(text));
        reader.parse();
    }
    bool allGone() const {
        for (const auto& p : journal.made)
            if (!p.isNull()) return false;
        return true;
    }
};

TEST_F(Walk, EveryEventReachesTheHandlerTheEnclosingHandlerChose) {
    feed("<r k=\"v\"><a x=\"1\">hi</a> <self>in<b/></self><skip>gone<c>deep</c></skip><e/></r>");
    const QStringList want = {
        "root r ns= attrs=1",
        "r start k=v parent=",  // one element open: no parent
        "r child a parent=r",
        "a start x=1 parent=r",
        "a text [hi]",
        "a end a parent=r",
        "r text [ ]",  // white space between elements goes to the enclosing handler
        "r child self parent=r",
        // no second start for a handler that keeps its own child
        "r text [in]",
        "r child b parent=self",
        "b start parent=self",
        "b end b parent=self",  // an empty-element tag: start and end, no text
        "r end self parent=r",
        "r child skip parent=r",  // the skipped subtree reaches nobody
        "r child e parent=r",
        "e start parent=r",
        "e end e parent=r",
        "r end r parent=",
        "finished",
    };
    EXPECT_EQ(journal.events, want);
    EXPECT_EQ(reader.parentName(), QString());
}

TEST_F(Walk, ARejectedRootReachesNoHandlerAndNeverFinishes) {
    feed("<reject><a>t</a><self/><b/></reject>");
    EXPECT_EQ(journal.events, QStringList({"root reject ns= attrs=0"}));
}

TEST_F(Walk, WithoutDelegateNothingIsCalled) {
    reader.setDelegate(nullptr);
    feed("<r><a/></r>");
    EXPECT_TRUE(journal.events.isEmpty());
}

TEST_F(Walk, NamespacesAndParentsAsTheStreamGivesThem) {
    feed("<r xmlns=\"urn:one\" xmlns:p=\"urn:two\"><p:a/></r>");
    EXPECT_EQ(journal.events.first(), "root r ns=urn:one attrs=0");
    EXPECT_TRUE(journal.events.contains("a start parent=r"));
}

TEST_F(Walk, DataInPiecesIsOneDocument) {
    // Cut inside a tag name, inside text and between elements.
    feed("<r><ab");
    feed("c>he");
    feed("llo</abc><sel");
    feed("f>x</self></r>");
    QString text;
    for (const QString& e : journal.events)
        if (e.startsWith("abc text [")) text += e.mid(10, e.size() - 11);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(journal.events.filter("error").size(), 0);
    EXPECT_EQ(journal.events.filter("abc start").size(), 1);
    EXPECT_EQ(journal.events.filter("r end self").size(), 1);
    EXPECT_EQ(journal.events.last(), "finished");
}

// Incomplete and broken documents: what is left open is destroyed exactly
// once when the reader is cleared, whoever owns it; what had ended stays.
TEST(XmlReaderClear, WhatIsLeftOpenIsDestroyedExactlyOnce) {
    const struct {
        const char* document;
        bool reportsError;
        QStringList survivors;
    } cases[] = {
        {"<r><a><self><b>text", false, {}},             // owned chain, one handler on the stack twice
        {"<r><loose1><self><x>", false, {}},            // a handler the root does not own
        {"<r><a><loose2><self>", false, {}},            // owned by nobody, above an owned one
        {"<r><a></b></r>", true, {}},                   // malformed: the stream stops on the error
        {"<r><loose3/><loose4><y", false, {"loose3"}},  // an ended loose one stays for its owner
    };
    for (const auto& c : cases) {
        Journal journal;
        auto delegate = std::make_unique<Delegate>(&journal);
        XmlReader reader;
        reader.setDelegate(delegate.get());
        reader.addData(QByteArray(c.document));
        reader.parse();
        EXPECT_EQ(journal.events.filter("error").size(), c.reportsError ? 1 : 0) << c.document;
        EXPECT_EQ(journal.events.filter("finished").size(), 0) << c.document;
        EXPECT_EQ(journal.events.filter("destroyed").size(), 0) << c.document;

        reader.clear();
        reader.clear();  // a second clear finds nothing left
        QStringList alive;
        for (const auto& p : journal.made)
            if (!p.isNull()) alive << p->objectName();
        EXPECT_EQ(alive, c.survivors) << c.document;
        for (const QString& label : journal.labels)
            EXPECT_EQ(journal.destroyed(label), c.survivors.contains(label) ? 0 : 1)
                << c.document << " " << label.toStdString();
        EXPECT_EQ(reader.parentName(), QString());
        for (auto& p : journal.made) delete p.data();
    }
}

TEST_F(Walk, APrematureEndIsNoErrorAndMoreDataContinues) {
    feed("<r><a>par");
    EXPECT_EQ(journal.events.filter("error").size(), 0);
    QPointer<QObject> root = journal.made.front();
    feed("t</a></r>");
    EXPECT_EQ(journal.events.last(), "finished");
    EXPECT_FALSE(root.isNull());  // a finished root belongs to its owner, not the reader
    reader.clear();
    EXPECT_FALSE(root.isNull());
}

TEST_F(Walk, TheDestructorClearsLikeClear) {
    auto own = std::make_unique<XmlReader>();
    own->setDelegate(delegate.get());
    own->addData("<r><a><self>");
    own->parse();
    own.reset();
    EXPECT_TRUE(allGone());
    EXPECT_EQ(journal.destroyed("r"), 1);
    EXPECT_EQ(journal.destroyed("a"), 1);
}

TEST_F(Walk, AMalformedDocumentReportsTheStreamError) {
    feed("<r><a>x</b></r>");
    EXPECT_TRUE(
        journal.events.contains("error " + QString::number(static_cast<int>(QXmlStreamReader::NotWellFormedError))));
    EXPECT_EQ(journal.events.filter("finished").size(), 0);
    // The parent of the innermost open element is still known after the stop.
    EXPECT_EQ(reader.parentName(), "r");
}

// Outside documents can carry a document type: its external entities are
// never fetched, and nested entity expansion stops with an error.
TEST_F(Walk, DocumentTypesAreNotFollowed) {
    feed("<!DOCTYPE r [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><r>a&ext;b</r>");
    QString text;
    for (const QString& e : journal.events)
        if (e.startsWith("r text [")) text += e.mid(8, e.size() - 9);
    EXPECT_EQ(text, "ab");

    Journal bomb;
    Delegate bombDelegate(&bomb);
    XmlReader reader;
    reader.setDelegate(&bombDelegate);
    std::string doc = "<!DOCTYPE r [<!ENTITY e0 \"" + std::string(64, 'x') + "\">";
    for (int i = 1; i < 12; ++i) {
        doc += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 8; ++j) doc += "&e" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    doc += "]><r>&e11;</r>";
    reader.addData(QByteArray::fromStdString(doc));
    reader.parse();
    EXPECT_EQ(bomb.events.filter("error").size(), 1);
    int textSize = 0;
    for (const QString& e : bomb.events) textSize += e.size();
    EXPECT_LT(textSize, 1 << 20);
    reader.clear();
}

// ---- writer ----

class Collect : public IXmlWriterDelegate {
public:
    void write(XmlWriter*, const QString& text) override { texts << text; }
    QStringList texts;
};

TEST(XmlWriterTest, OneLineWithoutDeclarationAndEmptyElementsClosedAtOnce) {
    Collect out;
    XmlWriter writer;
    writer.setDelegate(&out);
    writer.writeStartElement("url");
    writer.writeAttribute("href", "a&b\"c<d>'");
    writer.writeEndElement();
    writer.flush();
    ASSERT_EQ(out.texts.size(), 1);
    EXPECT_EQ(out.texts[0], "<url href=\"a&amp;b&quot;c&lt;d&gt;'\"/>");

    writer.writeStartElement("list");
    writer.writeDefaultNamespace("urn:x");
    writer.writeStartElement("item");
    writer.writeEndElement();
    writer.writeStartElement("item");
    writer.writeAttribute("n", "2");
    writer.writeEndElement();
    writer.writeEndElement();
    writer.flush();
    writer.flush();  // right after: nothing new
    EXPECT_EQ(out.texts, QStringList({"<url href=\"a&amp;b&quot;c&lt;d&gt;'\"/>",
                                      "<list xmlns=\"urn:x\"><item/><item n=\"2\"/></list>", ""}));
}

TEST(XmlWriterTest, FlushWithoutDelegateDropsTheText) {
    Collect out;
    XmlWriter writer;
    writer.writeStartElement("lost");
    writer.writeEndElement();
    writer.flush();
    writer.setDelegate(&out);
    writer.writeStartElement("kept");
    writer.writeEndElement();
    writer.flush();
    EXPECT_EQ(out.texts, QStringList({"<kept/>"}));
}

}  // namespace
