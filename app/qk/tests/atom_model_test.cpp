// The Atom model as the reader fills it: feed and entry values, link
// defaults and the two rel comparisons, repeated elements, the namespace of
// "sequence_id", content types, nested markup, persons and recipients, and
// who owns what.
#include <gtest/gtest.h>

#include <QPointer>

#include <memory>

#include "frameworks/api/crateo/CrateoConstants.h"
#include "qk/syndication/AtomFeed.h"
#include "qk/xml/XmlReader.h"

namespace {

using namespace Qk::Syndication;
using Qk::Xml::IXmlDeserializer;
using Qk::Xml::XmlReader;

const std::string kAtom = Tavela::Crateo::V2::kAtomNamespace;
const std::string kPkg = Tavela::Crateo::V2::kPackageNamespace;

// A parsed feed with its entries; the entries are the test's to destroy.
struct Parsed : Qk::Xml::IXmlReaderDelegate {
    std::unique_ptr<AtomFeed> feed;
    QList<AtomEntry*> entries;

    explicit Parsed(const std::string& document) {
        XmlReader reader;
        reader.setDelegate(this);
        reader.addData(QByteArray::fromStdString(document));
        reader.parse();
        if (feed) entries = feed->atomEntries();
    }
    ~Parsed() override { qDeleteAll(entries); }

    IXmlDeserializer* rootDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                       const QXmlStreamAttributes&) override {
        feed = std::make_unique<AtomFeed>();
        return feed.get();
    }
    void documentFinished(XmlReader*) override {}
    void parseError(XmlReader*, int, const QString&) override {}
};

// A feed in the Atom namespace with the package prefix "p" declared.
std::string feedDoc(const std::string& body) {
    return "<feed xmlns=\"" + kAtom + "\" xmlns:p=\"" + kPkg + "\">" + body + "</feed>";
}

// One entry in such a feed.
std::string entryDoc(const std::string& body) { return feedDoc("<entry>" + body + "</entry>"); }

TEST(AtomFeedModel, FeedValuesAreTheFeedsOwnNotTheEntries) {
    Parsed p(
        feedDoc("<id> urn:feed </id><title>Inbox</title><subtitle>sub</subtitle>"
                "<icon>i.png</icon><logo>l.png</logo><rights>r</rights>"
                "<updated>2024-03-01T10:00:00Z</updated>"
                "<link rel=\"self\" href=\"/self\"/><link rel=\"Alternate\" href=\"/alt\"/>"
                "<generator uri=\"u1\" version=\"1\">first</generator>"
                "<generator uri=\"u2\" version=\"2\"> second </generator>"
                "<author><name>Ann</name></author><contributor><name>Bo</name></contributor>"
                "<category term=\"t1\"/>"
                "<entry><title>entry title</title><updated>2030-01-01T00:00:00Z</updated>"
                "<id>e1</id></entry>"
                "<other><title>nested title</title></other>"
                "<entry><id>e2</id></entry>"));
    ASSERT_TRUE(p.feed);
    const AtomFeed& f = *p.feed;
    EXPECT_EQ(f.id(), "urn:feed");
    EXPECT_EQ(f.title(), "Inbox");  // neither the entry's nor a nested title
    EXPECT_EQ(f.subtitle(), "sub");
    EXPECT_EQ(f.icon(), "i.png");
    EXPECT_EQ(f.logo(), "l.png");
    EXPECT_EQ(f.rights(), "r");
    EXPECT_EQ(f.updated(), QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
    // The feed compares rel ignoring case.
    EXPECT_EQ(f.link(), "/alt");
    EXPECT_EQ(f.link("SELF"), "/self");
    EXPECT_EQ(f.link("enclosure"), "");
    ASSERT_TRUE(f.generator());
    EXPECT_EQ(f.generator()->value(), "second");
    EXPECT_EQ(f.generator()->uri(), "u2");
    EXPECT_EQ(f.generator()->version(), "2");
    ASSERT_EQ(f.authors().size(), 1);
    EXPECT_EQ(f.authors()[0]->name(), "Ann");
    ASSERT_EQ(f.contributors().size(), 1);
    EXPECT_EQ(f.categories().size(), 1);
    ASSERT_EQ(p.entries.size(), 2);
    EXPECT_EQ(p.entries[0]->id(), "e1");
    EXPECT_EQ(p.entries[1]->id(), "e2");
    ASSERT_EQ(f.entries().size(), 2);
    EXPECT_EQ(f.entries()[1]->id(), "e2");
}

TEST(AtomEntryModel, ValuesOfTheEntrysDirectChildren) {
    Parsed p(
        entryDoc("<id>\n  urn:pkg:1\n</id><title>Hello <b>big</b> world</title>"
                 "<summary>sum</summary><rights>mine</rights>"
                 "<published>2024-01-02T03:04:05Z</published><updated>not a date</updated>"
                 "<sequence_id>42</sequence_id>"
                 "<ext><id>nested id is dropped</id></ext>"));
    ASSERT_EQ(p.entries.size(), 1);
    const AtomEntry& e = *p.entries[0];
    EXPECT_EQ(e.id(), "urn:pkg:1");
    // Nested markup: only the text after the last nested end tag remains.
    EXPECT_EQ(e.title(), "world");
    EXPECT_EQ(e.summary(), "sum");
    EXPECT_EQ(e.rights(), "mine");
    EXPECT_EQ(e.published(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_FALSE(e.updated().isValid());
    EXPECT_EQ(e.sequenceId(), 42);
    EXPECT_EQ(e.content(), "");
    EXPECT_EQ(e.author(), "");
    EXPECT_EQ(e.packageTo(), nullptr);
    EXPECT_EQ(e.packageToEmail(), "");
}

TEST(AtomEntryModel, SequenceIdOnlyInTheAtomNamespace) {
    const struct {
        std::string document;
        qint64 want;
    } cases[] = {
        {entryDoc("<sequence_id>7</sequence_id>"), 7},
        {entryDoc("<sequence_id> 9223372036854775807 </sequence_id>"), 9223372036854775807LL},
        {entryDoc("<sequence_id>18446744073709551615</sequence_id>"), -1},  // unsigned text, signed field
        {entryDoc("<sequence_id>12abc</sequence_id>"), 0},
        {entryDoc("<sequence_id>-3</sequence_id>"), 0},
        {entryDoc("<p:sequence_id>7</p:sequence_id>"), 0},
        // No namespace while the default one is not Atom.
        {"<a:feed xmlns:a=\"" + kAtom + "\"><a:entry><sequence_id>7</sequence_id></a:entry></a:feed>", 0},
        {"<a:feed xmlns:a=\"" + kAtom + "\"><a:entry><a:sequence_id>8</a:sequence_id></a:entry></a:feed>", 8},
    };
    for (const auto& c : cases) {
        Parsed p(c.document);
        ASSERT_EQ(p.entries.size(), 1) << c.document;
        EXPECT_EQ(p.entries[0]->sequenceId(), c.want) << c.document;
    }
}

TEST(AtomEntryModel, LinksAndTheirDefaults) {
    Parsed p(
        entryDoc("<link href=\"/no-rel\" length=\"12\" type=\"text/html\" hreflang=\"en\" title=\"t\"/>"
                 "<link rel=\"\" href=\"/empty-rel\" length=\"abc\"/>"
                 "<link rel=\"Alternate\" href=\"/upper\"/>"
                 "<link rel=\"enclosure\" href=\"drex://h/a\"/><link rel=\"package\" href=\"/pkg\"/>"
                 "<link rel=\"enclosure\" href=\"drex://h/b\"><ignored>x</ignored></link>"));
    ASSERT_EQ(p.entries.size(), 1);
    const AtomEntry& e = *p.entries[0];
    const QList<AtomLink*> links = e.atomLinks();
    ASSERT_EQ(links.size(), 6);
    EXPECT_EQ(links[0]->rel(), "alternate");
    EXPECT_EQ(links[0]->length(), 12u);
    EXPECT_EQ(links[0]->type(), "text/html");
    EXPECT_EQ(links[0]->hreflang(), "en");
    EXPECT_EQ(links[0]->title(), "t");
    EXPECT_EQ(links[1]->rel(), "alternate");
    EXPECT_EQ(links[1]->length(), 0u);
    EXPECT_EQ(links[2]->rel(), "Alternate");
    // The entry compares rel exactly: the first lower-case alternate wins.
    EXPECT_EQ(e.link(), "/no-rel");
    EXPECT_EQ(e.enclosures(), QStringList({"drex://h/a", "drex://h/b"}));
    EXPECT_EQ(e.atomEnclosures().size(), 2);
    EXPECT_EQ(e.packageLink(), "/pkg");

    Parsed upperOnly(entryDoc("<link rel=\"Alternate\" href=\"/upper\"/>"));
    EXPECT_EQ(upperOnly.entries[0]->link(), "");
    Parsed none(entryDoc("<title>t</title>"));
    EXPECT_EQ(none.entries[0]->link(), "");
    EXPECT_EQ(none.entries[0]->packageLink(), "");
    EXPECT_TRUE(none.entries[0]->enclosures().isEmpty());
}

// Reads a document with the given handler for its root element.
struct RootIs : Qk::Xml::IXmlReaderDelegate {
    IXmlDeserializer* root;
    explicit RootIs(IXmlDeserializer* handler, const std::string& document) : root(handler) {
        XmlReader reader;
        reader.setDelegate(this);
        reader.addData(QByteArray::fromStdString(document));
        reader.parse();
    }
    IXmlDeserializer* rootDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                       const QXmlStreamAttributes&) override {
        return root;
    }
    void documentFinished(XmlReader*) override { root = nullptr; }  // ended: the reader no longer holds it
    void parseError(XmlReader*, int, const QString&) override {}
};

TEST(AtomEntryModel, ContentTypes) {
    const struct {
        const char* content;
        const char* type;
        const char* src;
        const char* value;
    } cases[] = {
        {"<content> plain </content>", "text", "", "plain"},
        {"<content type=\"\">x</content>", "text", "", "x"},
        {"<content type=\"html\">&lt;b&gt;hi&lt;/b&gt;</content>", "html", "", "<b>hi</b>"},
        // Markup inside content is skipped with its text.
        {"<content type=\"xhtml\">lead <div>inner <b>text</b></div> tail</content>", "xhtml", "", "lead  tail"},
        {"<content src=\"http://h/x\" type=\"image/png\"/>", "image/png", "http://h/x", ""},
    };
    for (const auto& c : cases) {
        AtomContent content;
        RootIs read(&content, c.content);
        EXPECT_EQ(content.type(), c.type) << c.content;
        EXPECT_EQ(content.src(), c.src) << c.content;
        EXPECT_EQ(content.value(), c.value) << c.content;

        Parsed p(entryDoc(c.content));
        ASSERT_EQ(p.entries.size(), 1) << c.content;
        EXPECT_EQ(p.entries[0]->content(), c.value) << c.content;
    }
    Parsed twice(entryDoc("<content>first</content><content>second</content>"));
    EXPECT_EQ(twice.entries[0]->content(), "second");
}

TEST(AtomEntryModel, GeneratorAndCategoryReadTheirAttributes) {
    AtomGenerator generator;
    RootIs g(&generator, "<generator uri=\"http://g\" version=\"3.1\"> Gen <x>skipped</x></generator>");
    EXPECT_EQ(generator.uri(), "http://g");
    EXPECT_EQ(generator.version(), "3.1");
    EXPECT_EQ(generator.value(), "Gen");
    AtomCategory category;
    RootIs c(&category, "<category term=\"t\"><x/></category>");
    EXPECT_EQ(category.term(), "t");
    EXPECT_EQ(category.scheme(), "");
    EXPECT_EQ(category.label(), "");
}

TEST(AtomEntryModel, AuthorsContributorsCategoriesAndTheRecipient) {
    Parsed p(
        entryDoc("<author><name> Ann </name><email>ann@x</email><uri>http://ann</uri>"
                 "<extra><name>Deep Ann</name></extra></author>"
                 "<author><name>Bo</name><email>bo@x</email></author>"
                 "<contributor><name>Cy</name></contributor>"
                 "<category term=\"a\" scheme=\"s\" label=\"A\"/><category term=\"b\"/>"
                 "<p:to><p:name>First</p:name><p:email>first@x</p:email></p:to>"
                 "<p:to><p:name>Second</p:name><email>atom@x</email><p:email>second@x</p:email></p:to>"));
    ASSERT_EQ(p.entries.size(), 1);
    const AtomEntry& e = *p.entries[0];
    ASSERT_EQ(e.atomAuthors().size(), 2);
    // Persons do not check the parent: a nested name sets the name.
    EXPECT_EQ(e.atomAuthor()->name(), "Deep Ann");
    EXPECT_EQ(e.atomAuthor()->uri(), "http://ann");
    EXPECT_EQ(e.author(), "ann@x");  // the e-mail address, not the name
    ASSERT_EQ(e.atomContributors().size(), 1);
    EXPECT_EQ(e.atomContributors()[0]->name(), "Cy");
    EXPECT_EQ(e.categories(), QStringList({"a", "b"}));
    EXPECT_EQ(e.atomCategories()[0]->scheme(), "s");
    EXPECT_EQ(e.atomCategories()[0]->label(), "A");
    ASSERT_TRUE(e.packageTo());
    EXPECT_EQ(e.packageTo()->name(), "Second");
    EXPECT_EQ(e.packageToEmail(), "second@x");  // the Atom-namespace e-mail is not the recipient's
}

TEST(AtomEntryModel, ReplacedAndSetPartsAreDestroyed) {
    auto entry = std::make_unique<AtomEntry>();
    auto* first = new AtomPackageTo();
    QPointer<AtomPackageTo> firstAlive(first);
    entry->setPackageTo(first);
    entry->setPackageTo(new AtomPackageTo());
    EXPECT_TRUE(firstAlive.isNull());

    auto* content = new AtomContent();
    QPointer<AtomContent> contentAlive(content);
    entry->setContent(content);
    entry->setContent(content);  // the same object again is kept
    EXPECT_FALSE(contentAlive.isNull());
    entry->setContent(nullptr);
    EXPECT_TRUE(contentAlive.isNull());

    auto* a1 = new AtomPerson();
    auto* a2 = new AtomPerson();
    QPointer<AtomPerson> a1Alive(a1);
    entry->addAuthor(a1);
    entry->setAuthors({a2});
    EXPECT_TRUE(a1Alive.isNull());
    EXPECT_EQ(entry->atomAuthor(), a2);

    // The recipient's id and type come only through the setters.
    a2->setId("id-1");
    a2->setType("user");
    EXPECT_EQ(entry->atomAuthor()->id(), "id-1");
    EXPECT_EQ(entry->atomAuthor()->type(), "user");
}

// A payload of the package namespace, to see the extension lookups.
class Property : public QObject, public Qk::Xml::IXmlPayload {
public:
    explicit Property(QString name) : m_name(std::move(name)) {}
    IXmlDeserializer* childDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                        const QXmlStreamAttributes&) override {
        return nullptr;
    }
    void endElement(XmlReader*, const QStringRef&, const QStringRef&) override {}
    void startElement(XmlReader*, const QXmlStreamAttributes&) override {}
    void characters(XmlReader*, const QStringRef&) override {}
    void serialize(Qk::Xml::XmlWriter*) override {}
    QString namespaceUri() const override { return QString::fromStdString(kPkg); }
    QString elementName() const override { return m_name; }

private:
    QString m_name;
};

TEST(AtomEntryModel, ExtensionsAreFoundByNamespaceAndName) {
    AtomEntry entry;
    EXPECT_EQ(entry.namespaceUri(), QString::fromStdString(kAtom));
    EXPECT_EQ(entry.elementName(), "entry");
    auto* p1 = new Property("property");
    auto* m = new Property("metadata");
    auto* p2 = new Property("property");
    entry.addExtension(p1);
    entry.addExtension(m);
    entry.addExtension(p2);
    const QString pkg = QString::fromStdString(kPkg);
    EXPECT_EQ(entry.extension(pkg, "property"), p1);
    EXPECT_EQ(entry.extension(QString::fromStdString(kAtom), "property"), nullptr);
    EXPECT_EQ(entry.extensions(pkg, "property"), (QList<Qk::Xml::IXmlPayload*>{p1, p2}));
    EXPECT_EQ(entry.extensions().size(), 3);
}

TEST(AtomFeedModel, EntriesOutliveTheFeedAndOwnTheirParts) {
    auto p =
        std::make_unique<Parsed>(feedDoc("<link href=\"/alt\"/><entry><id>e</id><link href=\"/e\"/>"
                                         "<author><email>a@x</email></author></entry>"));
    ASSERT_EQ(p->entries.size(), 1);
    QPointer<AtomLink> feedLink(p->feed->atomLinks()[0]);
    QPointer<AtomEntry> entry(p->entries[0]);
    QPointer<AtomLink> entryLink(entry->atomLinks()[0]);
    QPointer<AtomPerson> author(entry->atomAuthor());
    p->feed.reset();
    EXPECT_TRUE(feedLink.isNull());
    ASSERT_FALSE(entry.isNull());
    EXPECT_EQ(entry->link(), "/e");
    EXPECT_EQ(entry->author(), "a@x");
    p.reset();  // destroys the entries
    EXPECT_TRUE(entry.isNull());
    EXPECT_TRUE(entryLink.isNull());
    EXPECT_TRUE(author.isNull());
}

TEST(AtomFeedModel, ARootInAnotherNamespaceReadsNothing) {
    // The feed only reads Atom children; a feed element of no namespace has none.
    Parsed p("<feed><title>t</title><entry><id>e</id></entry></feed>");
    ASSERT_TRUE(p.feed);
    EXPECT_EQ(p.feed->title(), "");
    EXPECT_TRUE(p.entries.isEmpty());
}

}  // namespace
