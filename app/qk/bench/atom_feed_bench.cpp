// Entries per second when a 1 MB inbox feed of 1000 entries is read into
// the Atom model, beside a bare QXmlStreamReader token walk of the same
// bytes and beside `xmllint --stream` (a separate process per run, so it
// reads the same entries 20 times over in one file, and its start-up,
// measured on a tiny file, is shown and taken out).
// Run: atom_feed_bench [seconds per side, default 0.5].
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <QXmlStreamReader>

#include "PairedBench.h"
#include "frameworks/api/crateo/CrateoConstants.h"
#include "qk/syndication/AtomFeed.h"
#include "qk/xml/XmlReader.h"

// POSIX leaves this declaration to the program. xmllintSeconds passes it to posix_spawnp, so the
// child gets this process's environment.
extern char** environ;

namespace {

constexpr int kEntries = 1000;

constexpr int kXmllintRepeat = 20;

// Ids and sequence_id values count up from 0 to kEntries * repeat - 1. throughTheModel relies on
// this, since with repeat at 1 the last entry must carry 999.
std::string makeFeed(int repeat = 1) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"" +
                      Tavela::Crateo::V2::kAtomNamespace + "\" xmlns:p=\"" + Tavela::Crateo::V2::kPackageNamespace +
                      "\"><id>urn:inbox</id><title>Inbox</title><updated>2024-03-01T10:00:00Z</updated>"
                      "<link rel=\"self\" href=\"https://h.test/inbox\"/>\n";
    // The padding brings an entry to a little over 1 KB, which makes 1000 entries about 1 MB.
    const std::string pad(520, 'x');
    for (int i = 0; i < kEntries * repeat; ++i) {
        const std::string n = std::to_string(i);
        doc += "<entry><id>urn:pkg:" + n + "</id><title>Package " + n + "</title><summary>Note " + n +
               "</summary><published>2024-03-01T10:00:00Z</published><updated>2024-03-01T10:00:00Z</updated>"
               "<sequence_id>" +
               n + "</sequence_id><author><name>Sender</name><email>sender@h.test</email></author>" +
               "<p:to><p:name>Me</p:name><p:email>me@h.test</p:email></p:to>" +
               "<link rel=\"package\" href=\"https://h.test/pkg/" + n + "\"/>" +
               "<link rel=\"enclosure\" href=\"drex://xfer@h.test/pkgs/" + n + "/a.bin\" length=\"1048576\"/>" +
               "<category term=\"inbox\"/><content type=\"text\">" + pad + "</content></entry>\n";
    }
    return doc + "</feed>\n";
}

// Hands the reader its root object and keeps a raw pointer to it. The struct has no destructor, so
// whoever runs the parse must delete feed. Parse errors are dropped here and show up only as a
// wrong entry count or last id.
struct FeedRoot : Qk::Xml::IXmlReaderDelegate {
    Qk::Syndication::AtomFeed* feed = nullptr;
    // The element's name and namespace are not looked at, so whatever root the document has is
    // read as a feed.
    Qk::Xml::IXmlDeserializer* rootDeserializer(Qk::Xml::XmlReader*, const QStringRef&, const QStringRef&,
                                                const QXmlStreamAttributes&) override {
        feed = new Qk::Syndication::AtomFeed();
        return feed;
    }
    void documentFinished(Qk::Xml::XmlReader*) override {}
    void parseError(Qk::Xml::XmlReader*, int, const QString&) override {}
};

bool throughTheModel(const QByteArray& bytes) {
    FeedRoot root;
    Qk::Xml::XmlReader reader;
    reader.setDelegate(&root);
    reader.addData(bytes);
    reader.parse();
    // The pointer is still null if the reader never asked for a root, and then there is nothing to
    // free.
    if (!root.feed) return false;
    const auto entries = root.feed->atomEntries();
    // The size is compared first, so last() is not reached on an empty list.
    const bool ok = entries.size() == kEntries && entries.last()->sequenceId() == kEntries - 1;
    // The entries are deleted one by one, apart from the feed, so repeated runs do not pile up
    // 1000 objects each.
    qDeleteAll(entries);
    delete root.feed;
    return ok;
}

bool bareWalk(const QByteArray& bytes) {
    QXmlStreamReader stream(bytes);
    int entries = 0;
    while (!stream.atEnd())
        if (stream.readNext() == QXmlStreamReader::StartElement && stream.name() == QLatin1String("entry")) ++entries;
    // atEnd() also turns true on a parse error, so the loop ending does not by itself mean the
    // document was read through.
    return !stream.hasError() && entries == kEntries;
}

// Seconds per run of xmllint --stream over the file, over `runs` runs.
double xmllintSeconds(const std::string& path, int runs) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        // The argument array takes non-const char pointers, hence writable arrays and a copy of
        // the path instead of literals.
        char prog[] = "xmllint";
        char stream[] = "--stream";
        char noout[] = "--noout";
        std::string file = path;
        char* argv[] = {prog, stream, noout, file.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "xmllint", nullptr, nullptr, argv, environ) != 0) return -1;
        int status = 0;
        // A single run that cannot be waited for, is killed or exits non-zero discards the whole
        // measurement, and the caller sees -1.
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = atof(argv[1]);
    const std::string doc = makeFeed();
    const QByteArray bytes = QByteArray::fromStdString(doc);
    std::printf("feed: %d entries, %zu bytes\n", kEntries, doc.size());

    // The walk is the reference and the model is ours. Both figures are runs per second, so they
    // are multiplied by kEntries for printing: 50 runs/s become 50000 entries/s.
    const auto f = benchsupport::compare([&] { return bareWalk(bytes); }, [&] { return throughTheModel(bytes); }, 2);
    if (f.ours == 0) {
        std::printf("a run failed\n");
        return 1;
    }
    std::printf("Atom model:                 %10.0f entries/s\n", f.ours * kEntries);
    std::printf("bare QXmlStreamReader walk: %10.0f entries/s\n", f.reference * kEntries);
    std::printf("ours / walk: %.2f (by CPU time %.2f)\n", f.ratio, f.cpuRatio);

    char tmpl[] = "/tmp/tv_atom_bench_XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string big = dir + "/feed.xml";
    const std::string tiny = dir + "/tiny.xml";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(big) << makeFeed(kXmllintRepeat);
    std::ofstream(tiny) << "<feed/>";
    const int runs = 10;
    const double entries = static_cast<double>(kEntries) * kXmllintRepeat;
    const double whole = xmllintSeconds(big, runs);
    const double startup = xmllintSeconds(tiny, runs);
    // Removal comes before the results are checked, so the early return leaves no files behind;
    // rmdir needs the directory empty.
    std::remove(big.c_str());
    std::remove(tiny.c_str());
    rmdir(dir.c_str());
    if (whole < 0 || startup < 0) {
        std::printf("xmllint --stream: not available\n");
        return 0;
    }
    // With 30 ms whole and 5 ms start-up, 20000 entries in 25 ms give 800000 entries/s. Timing
    // noise can push the difference to zero or below, and the second line is then left out.
    const double parse = whole - startup;
    std::printf("xmllint --stream:           %10.0f entries/s (%.0f entries in %.2f ms, start-up %.2f ms)\n",
                entries / whole, entries, whole * 1e3, startup * 1e3);
    if (parse > 0)
        std::printf("xmllint --stream, start-up taken out: %10.0f entries/s; ours / xmllint: %.2f\n", entries / parse,
                    (f.ours * kEntries) / (entries / parse));
    return 0;
}
