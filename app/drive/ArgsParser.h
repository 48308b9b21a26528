// Didez::ArgsParser: the command line of the desktop program. It reads the
// process arguments once at start-up and every command line a second
// instance forwards, and turns the options into flags, two paths, a
// protocol URL and one message text (errors, usage, version, protocol
// registration). It decides nothing itself: start-up acts on the flags and
// reports the message.
//
// Each pass over options starts from the initial state, so the fields always
// describe the last command line parsed: a forwarded command line without
// --protocol leaves no URL from an earlier one behind. (A list of the program
// path alone, or of one empty argument, has no options and changes nothing.)
//
// forwardedMessage builds the text a second instance sends to the running
// one, quoted so that parse(commandLine) gets the same arguments back.
//
// Thread rule: used on the main thread; the object is not shared.
#pragma once

#include <QString>

namespace Didez {

class IArgsParser {
public:
    // A whole command line as one text (a forwarded one): false when it
    // does not split into arguments.
    virtual bool parse(const QString& commandLine) = 0;
    // The process arguments: false for an empty list or a refused path.
    virtual bool parse(int argc, char** argv) = 0;
    virtual QString message() const = 0;
    virtual QString configImportPath() const = 0;
    virtual QString configExportPath() const = 0;
    virtual bool help() const = 0;
    virtual bool version() const = 0;
    virtual ~IArgsParser() = default;
    // The option loop both parse operations share.
    virtual bool parseOptions(int argc, char** argv) = 0;
};

class ArgsParser : public IArgsParser {
public:
    ArgsParser() = default;
    ~ArgsParser() override = default;

    bool parse(const QString& commandLine) override;
    bool parse(int argc, char** argv) override;
    QString message() const override { return m_message; }
    QString configImportPath() const override { return m_configImportPath; }
    QString configExportPath() const override { return m_configExportPath; }
    bool help() const override { return m_help; }
    bool version() const override { return m_version; }
    bool parseOptions(int argc, char** argv) override;

    bool quiet() const { return m_quiet; }
    bool shellExtension() const { return m_shellExtension; }
    bool uninstall() const { return m_uninstall; }
    bool registerProtocolSystemWide() const { return m_registerProtocolSystemWide; }
    bool registerProtocolCurrentUser() const { return m_registerProtocolCurrentUser; }
    bool unregisterProtocolSystemWide() const { return m_unregisterProtocolSystemWide; }
    bool unregisterProtocolCurrentUser() const { return m_unregisterProtocolCurrentUser; }
    QString protocolUrl() const { return m_protocolUrl; }

    // The command line a second instance forwards: every argument (the
    // program path first) followed by one blank. An argument holding a
    // blank, a tab or a double quote, or an empty one, is quoted for the
    // splitter parse(commandLine) uses; other arguments go as they are. A
    // program path the splitter cannot carry (a double quote that a blank
    // forces into quotes) goes without its double quotes: the receiver reads
    // the path only as the first element of the list.
    static QString forwardedMessage(int argc, char** argv);

    // The texts of -h and -A, shared by the box and the terminal.
    static QString usageText(const QString& program);
    static QString versionText(const QString& name, const QString& release, const QString& internal);

    // The longest path -f and -w accept, in characters.
    static constexpr int kMaxPathChars = 517;

private:
    void clear();
    void appendUsage();

    QString m_configImportPath;
    QString m_configExportPath;
    bool m_help = false;
    QString m_message;
    bool m_quiet = false;
    bool m_shellExtension = false;
    bool m_uninstall = false;
    bool m_version = false;
    bool m_registerProtocolSystemWide = false;
    bool m_registerProtocolCurrentUser = false;
    bool m_unregisterProtocolSystemWide = false;
    bool m_unregisterProtocolCurrentUser = false;
    QString m_protocolUrl;
};

}  // namespace Didez
