// The send window's parts on their own: the send model, recipient
// splitting and completion, the metadata form, the plain rules as tables,
// the file chooser guard and the pane background.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "AccountManager.h"
#include "AppError.h"
#include "ContactModel.h"
#include "CoreAppFixture.h"
#include "FileDialogGuard.h"
#include "GuiTest.h"
#include "MetadataInputWidget.h"
#include "MultiCompleteEdit.h"
#include "Registry.h"
#include "SendTestSupport.h"
#include "SendToModel.h"
#include "SendToPrompts.h"
#include "SendToSupport.h"
#include "TempDir.h"
#include "model/CrateoSendRequest.h"
#include "plat_shellsvc.h"

using namespace Coregui;
using namespace sendtest;

namespace {

// Runs literal inputs through the send window's parts and compares the results with literal
// expectations, mostly as tables whose rows go through one loop and print the row's own text on
// failure. Tests that need an account share a fixture that puts one into the account store; the
// others build what they need as locals. The guard notifier and the composition query are set
// through free functions and outlive the object under test, so a test that sets one puts it back
// to null before its locals go. The remembered folder is shared as well, so a test writes it
// through the guard before reading it.
std::shared_ptr<DropboxMembership> membership(const std::string& id, int schemaEntries, bool withDropbox = true) {
    auto m = std::make_shared<DropboxMembership>();
    m->dropboxId = id;
    // Without the record the pointer stays null and schemaEntries is ignored, which gives the
    // model a membership it must not look into.
    if (withDropbox) {
        m->dropbox = std::make_shared<Tavela::Files::V2::Dropbox>();
        // Only the number of entries matters here: 0 leaves a schema list that is present but
        // empty, 2 gives one that counts as a form.
        for (int i = 0; i < schemaEntries; ++i)
            m->dropbox->metadataSchema.push_back(std::make_shared<Tavela::Files::V2::MetadataSchema>());
    }
    return m;
}

// The base fixture comes up first and goes down last, so the store is fetched, used and released
// while the base environment still stands.
class SendModelTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        account = Core::AccountManager::createAccount("Exchange", "https://files.example.test", "u", "p");
        // The model is handed only an id, so the account has to be in the shared store for that id
        // to lead back to this pointer.
        accounts->insert(account);
    }
    void TearDown() override {
        account.reset();
        accounts.reset();
        AppFixture::TearDown();
    }
    QSharedPointer<Core::AccountManager> accounts;
    Core::SAccount account;
};

}  // namespace

// ---- send model ----

TEST_F(SendModelTest, FileNamesCompareByLastComponentAndCase) {
    // The wanted name is "a.txt" in each row. A trailing slash does not hide the last component
    // ("D:/y/a.txt/" matches), case counts, and a longer name that merely starts the same does not
    // match.
    struct Case {
        const char* file;
        bool found;
    } cases[] = {{"/x/a.txt", true},
                 {"D:/y/a.txt/", true},
                 {"/x/A.TXT", false},
                 {"/t/a.txt.bak", false},
                 // A backslash is a character of the name on this system.
                 {"/x/back\\a.txt", false},
                 {"C:\\x\\a.txt", false}};
    for (const Case& c : cases) {
        // Each row needs a fresh model: the first row's file would otherwise still be in the list
        // and make the later rows match too.
        SendToModel model;
        model.addFile(QString::fromLatin1(c.file));
        EXPECT_EQ(model.hasFileNamed(QStringLiteral("a.txt")), c.found) << c.file;
    }
}

TEST_F(SendModelTest, RemoveFileTakesEveryEqualEntryAndKeepsOrder) {
    SendToModel model;
    // "/a" stands at both ends of "/b", so a removal that stopped at the first hit would leave
    // "/b", "/a", "/c".
    model.addFiles({"/a", "/b", "/a", "/c"});
    model.removeFile("/a");
    EXPECT_EQ(model.files(), QStringList({"/b", "/c"}));
    // Removing a path that is not in the list is allowed and leaves the list as it was.
    model.removeFile("/zzz");
    EXPECT_EQ(model.files(), QStringList({"/b", "/c"}));
}

TEST_F(SendModelTest, AccountSelectionAndRequests) {
    SendToModel model;
    QSignalSpy changed(&model, &SendToModel::currentAccountChanged);
    // An unknown id (compared trimmed, any case) announces null.
    model.selectAccountById(QStringLiteral("no-such-id"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).value<Core::SAccount>());
    model.selectAccountById(QStringLiteral("  ") + account->id().toUpper() + QStringLiteral(" "));
    EXPECT_EQ(model.currentAccount(), account);
    // An empty id changes nothing.
    model.selectAccountById(QString());
    // The count of two is the unknown id plus the real one. The real account also stays selected,
    // and the request checks below build on that.
    EXPECT_EQ(changed.count(), 2);

    // The request carries paths but no account. Setting it must therefore replace the file list
    // and leave the earlier selection alone, not clear it.
    auto request = QSharedPointer<Core::CrateoSendRequest>::create();
    request->paths = {"/t/a/report.pdf", "/t/b/x.txt"};
    model.setRequest(request);
    EXPECT_FALSE(model.requestNamesAccount());
    EXPECT_EQ(model.currentAccount(), account);
    EXPECT_EQ(model.files(), QStringList({"/t/a/report.pdf", "/t/b/x.txt"}));

    // The account id in the new request can only come from the model's current selection, since
    // the incoming request named none.
    const auto made = model.createSendRequest();
    EXPECT_EQ(made->account, account->id());
    EXPECT_EQ(made->paths, request->paths);
}

TEST(SendModel, MetadataFormLooksPastEmptySchemasOfTheSameId) {
    // The first membership with the right id must not settle the answer. With D holding 0 entries
    // and then D holding 2, the search has to go on to the second one and say true, while a schema
    // under E never counts for D.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<DropboxMembership>> list;
        bool expected;
    } cases[] = {
        {"empty list", {}, false},
        {"same id, empty schema", {membership("D", 0)}, false},
        {"empty schema first, then one with a schema", {membership("D", 0), membership("D", 2)}, true},
        {"other id with schema", {membership("E", 1)}, false},
        {"no drop box record", {membership("D", 0, false)}, false},
    };
    for (const Case& c : cases) {
        SendToModel model;
        model.setDropboxes(c.list);
        model.setCurrentDropboxId("D");
        EXPECT_EQ(model.currentDropboxHasMetadataForm(), c.expected) << c.name;
    }
}

TEST(SendModel, SetWorkspacesMakesTheDefaultCurrentAndAnnouncesEvenAnEmptyList) {
    SendToModel model;
    // The starting values "unset" and 99 cannot be mistaken for a result: if the signal never
    // came, both checks below would fail.
    std::string announced = "unset";
    size_t size = 99;
    QObject::connect(&model, &SendToModel::workspacesInfoUpdated, [&](std::string id, WorkspaceList list) {
        announced = id;
        size = list.size();
    });
    model.setWorkspaces("W9", {});
    EXPECT_EQ(announced, "W9");
    EXPECT_EQ(size, 0u);
    // W9 becomes current although the list is empty, so the default id is taken as given and not
    // looked up in the list.
    EXPECT_EQ(model.currentWorkspaceId(), "W9");
}

// ---- recipients ----

TEST(Recipients, SplittingTables) {
    Core::CrateoContactModel crateo;
    struct Case {
        const char* text;
        QStringList expected;
    } crateoCases[] = {
        {"a (x), (y) , b", {"a", "y)", "b"}},
        {"alice (alice@x.org); *team", {"alice", "*team"}},
        {" ;, ;", {}},
        {"x; ;y,,z", {"x", "y", "z"}},
        {"x\ny\r\n\nz\n", {"x", "y", "z"}},
    };
    for (const Case& c : crateoCases)
        EXPECT_EQ(crateo.splitRecipients(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST_F(SendModelTest, FilesSplittingTable) {
    registerFilesClients();
    Core::FilesContactModel files;
    struct Case {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"Jane Roe (jane@x.org); group1, Jane (jane) (x)", {"jane@x.org", "group1"}},
        {"(jane)", {"jane)"}},
        {"ann@x.org; Bob (bob@x.org)", {"ann@x.org", "bob@x.org"}},
        {"ann@x.org\nBob (bob@x.org)\n", {"ann@x.org", "bob@x.org"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(files.splitRecipients(QString::fromUtf8(c.text)), c.expected) << c.text;
    // An entry of the list stays whole, whatever its name holds.
    files.setStringList({"doe, jane (jane@x.org)"});
    // The first entry matches the known list, so its comma does not split it and its address is
    // returned. "doe, ann" is not in that list and falls apart at the comma into "doe" and "ann".
    EXPECT_EQ(files.splitRecipients("doe, jane (jane@x.org) ; doe, ann"), QStringList({"jane@x.org", "doe", "ann"}));
}

TEST(Completion, ReplacesTheTypedPrefixAndAppendsTheSeparator) {
    // The completer holds a plain pointer to this model. Declaring the model first means it is
    // destroyed last, after the edit and the completer.
    QStringListModel contacts({"Ann Lee (ann@x.org)", "Bob (bob@x.org)"});
    auto completer = std::make_shared<QCompleter>(&contacts);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    MultiCompleteEdit edit;
    edit.resize(400, 25);
    edit.setCompleter(completer);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&edit));
    QTest::keyClicks(&edit, "bob@x.org; ann");
    EXPECT_EQ(edit.textUnderCursor(), QStringLiteral("ann"));
    EXPECT_EQ(completer->completionPrefix(), QStringLiteral("ann"));
    EXPECT_TRUE(completer->popup()->isVisible());
    Tavela::Testing::keepScreenshot(completer->popup(), QStringLiteral("send/completion-popup"));
    // Only the three typed letters are replaced. The recipient before them stays, and the added ";
    // " leaves the edit ready for the next name.
    edit.insertCompletion(QStringLiteral("Ann Lee (ann@x.org)"));
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("bob@x.org; Ann Lee (ann@x.org); "));
    // Just after a separator nothing is under the cursor: the popup closes.
    QTest::keyClick(&edit, Qt::Key_Space);
    EXPECT_FALSE(completer->popup()->isVisible());
}

TEST(Completion, TheEditNeverGrowsTallerThanItsLimit) {
    QStringListModel contacts({"x"});
    auto completer = std::make_shared<QCompleter>(&contacts);
    MultiCompleteEdit edit;
    edit.resize(120, 25);
    edit.setCompleter(completer);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&edit));
    QTest::keyClick(&edit, Qt::Key_A);
    // The height is read after a keystroke, once the edit has had text to size itself to. It must
    // lie below the limit, or the growth check further down would prove nothing.
    const int oneLine = edit.height();
    EXPECT_LT(oneLine, MultiCompleteEdit::kMaxHeight);
    // Forty rounds of 20 characters put 800 characters into an edit 120 pixels wide, far more
    // wrapped lines than the limit can show, so the height must stop exactly at the limit.
    for (int i = 0; i < 40; ++i) QTest::keyClicks(&edit, "someone@example.org ");
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(edit.height(), MultiCompleteEdit::kMaxHeight);
    EXPECT_EQ(edit.maximumHeight(), MultiCompleteEdit::kMaxHeight);
}

// ---- metadata form ----

namespace {

// All three fields are required but differ in how they can be empty: a text without a preset, two
// unticked boxes, and a date. The fields are added before build(), which makes the widgets for
// them.
void addReviewForm(MetadataInputWidget& form) {
    form.addField(kInputSingleText, "Project", QVariant(QStringList()), true);
    form.addField(kInputMultipleCheckbox, "Reviewer", QVariant(QStringList{"A", "B"}), true);
    form.addField(kInputDate, "Due", QVariant(QStringList()), true);
    form.build();
}

// Turns the exception that values() throws for missing fields into its text, so the tests can
// compare it directly. An empty result means that values() returned normally.
QString missingText(MetadataInputWidget& form) {
    try {
        form.values();
    } catch (const Tavela::Foundation::AppError& e) {
        EXPECT_EQ(e.code(), kMissingFieldsCode);
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace

TEST(Metadata, RequiredFieldsAreNamedInFormOrder) {
    MetadataInputWidget form;
    addReviewForm(form);
    // "Due" is required too but is not named, because a date widget cannot be left without a
    // value.
    EXPECT_EQ(missingText(form), QStringLiteral("Missing required fields: Project, Reviewer"));
    // The number in the object name is the choice's position counted from zero: "_1" is the second
    // choice, which is why "B" is read back below.
    form.findChild<QCheckBox*>(QStringLiteral("checkBox_Reviewer_1"))->setChecked(true);
    EXPECT_EQ(missingText(form), QStringLiteral("Missing required fields: Project"));
    // Text fields carry the label's colon in their object name, unlike the check boxes, so the
    // lookup needs "lineEdit_Project:".
    form.findChild<QLineEdit*>(QStringLiteral("lineEdit_Project:"))->setText(QStringLiteral("Apollo"));
    const auto fields = form.values();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields.at(0)->values, std::vector<std::string>({"Apollo"}));
    EXPECT_EQ(fields.at(1)->values, std::vector<std::string>({"B"}));
    EXPECT_EQ(fields.at(2)->values.size(), 1u);  // a date always has its value
    // A second read returns each value once.
    EXPECT_EQ(form.values().at(1)->values.size(), 1u);
}

TEST(Metadata, BuildingTwiceLeavesOneScrollAreaAndUnknownTypesGetNoRow) {
    MetadataInputWidget form;
    // The type "stars" is not one the form knows. Although the field is marked required, it gets
    // no widget, does not make values() throw, and still comes back as a field with no values, so
    // positions in the result match the fields added.
    form.addField("stars", "Rating", QVariant(QStringList{"5"}), true);
    form.build();
    // The second build has to replace the first one's scroll area; leaving the old one in place
    // would make the count below 2.
    form.build();
    EXPECT_EQ(form.findChildren<QScrollArea*>(QStringLiteral("scrollArea")).size(), 1);
    EXPECT_FALSE(form.findChild<QWidget*>(QStringLiteral("label_Rating")));
    const auto fields = form.values();
    ASSERT_EQ(fields.size(), 1);
    EXPECT_TRUE(fields.at(0)->values.empty());
}

TEST(Metadata, FieldsOfTheSameNameReadTheirOwnWidgets) {
    MetadataInputWidget form;
    form.addField(kInputSingleText, "Ref", QVariant(QStringList{"first"}), false);
    form.addField(kInputSingleText, "Ref", QVariant(QStringList{"second"}), false);
    form.build();
    // Both edits have the same object name, so a lookup by name would find the first one twice and
    // read "first" for both fields. The form has to keep track of which widget belongs to which
    // field.
    const auto edits = form.findChildren<QLineEdit*>(QStringLiteral("lineEdit_Ref:"));
    ASSERT_EQ(edits.size(), 2);
    const auto fields = form.values();
    EXPECT_EQ(fields.at(0)->values, std::vector<std::string>({"first"}));
    EXPECT_EQ(fields.at(1)->values, std::vector<std::string>({"second"}));
}

TEST(Metadata, InitialTextsFromASingleChoiceOnly) {
    MetadataInputWidget form;
    form.addField(kInputSingleText, "One", QVariant(QStringList{"only"}), false);
    form.addField(kInputSingleText, "Two", QVariant(QStringList{"a", "b"}), false);
    // The drop-down starts on its first choice, so it reads "x" without any action by the user.
    form.addField(kInputSingleDropdown, "Pick", QVariant(QStringList{"x", "y"}), true);
    form.build();
    const auto fields = form.values();  // a required drop-down never counts as missing
    EXPECT_EQ(fields.at(0)->values, std::vector<std::string>({"only"}));
    // With two choices there is no single text to preset, so the edit stays blank. A blank text
    // field still gives one value, the empty string, whereas a field of unknown type gives none.
    EXPECT_EQ(fields.at(1)->values, std::vector<std::string>({""}));
    EXPECT_EQ(fields.at(2)->values, std::vector<std::string>({"x"}));
}

// ---- plain rules ----

TEST(SendRules, DefaultTitles) {
    // The title is the first file's name plus the number of the remaining paths: three paths give
    // "(+ 2)", one path gives no suffix, and no paths give an empty title. A backslash stays part
    // of the name.
    struct Case {
        QStringList paths;
        const char* title;
    } cases[] = {
        {{"/t/a/report.pdf", "/t/b/x.txt"}, "report.pdf (+ 1)"},
        {{"/t/a/report.pdf"}, "report.pdf"},
        {{"/t/a/report.pdf", "C:/b/x.txt", "/c"}, "report.pdf (+ 2)"},
        {{"/t/back\\slash.pdf", "/c"}, "back\\slash.pdf (+ 1)"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(defaultPackageTitle(c.paths), QString::fromUtf8(c.title)) << c.title;
}

TEST(SendRules, ConflictNoteAndTitleTexts) {
    EXPECT_EQ(duplicateNamesText({"/t/c/report.pdf"}),
              QStringLiteral("The following were not added because the same name exists:\n\n/t/c/report.pdf\n"));

    // One character over the limit is enough to be cut. The note is shortened in place from 8001
    // to 8000 and the returned text tells the user; a second call finds exactly 8000, changes
    // nothing and returns an empty text.
    QString note(8001, QLatin1Char('n'));
    EXPECT_EQ(cutNote(&note), QStringLiteral("The note is cut to fit the maximum length of 8000."));
    EXPECT_EQ(note.size(), 8000);
    EXPECT_TRUE(cutNote(&note).isEmpty());
    EXPECT_EQ(note.size(), 8000);

    const QString refusal =
        QStringLiteral("The title cannot contain any of the following characters: /*?:\"<>|\\ or newline");
    for (const char* bad : {"a:b", "a/b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\\b", "a\nb", "a\rb"})
        EXPECT_EQ(titleRefusal(QString::fromUtf8(bad)), refusal) << bad;
    // A title of blanks passes, so this rule looks only at forbidden characters and says nothing
    // about a title being empty.
    for (const char* good : {"Quarterly report", "   ", "a.b-c_d (e)"})
        EXPECT_TRUE(titleRefusal(QString::fromUtf8(good)).isEmpty()) << good;
}

TEST(SendRules, SendErrorTexts) {
    // A 400 answer is explained from its XML body, which must have a package root with a text
    // inside its error; anything else falls back to the parse message. 401 and 406 replace the
    // transport's message with the hint about the account. 0 has no HTTP status to name and shows
    // the message alone, while 503 puts the reason phrase before it.
    struct Case {
        int status;
        const char* body;
        const char* message;
        const char* shown;
    } cases[] = {
        {400, "<package><error><text>Unknown recipient</text></error></package>", "",
         "Failed to send package: Unknown recipient"},
        {400, "not xml", "", "Failed to send package. Could not parse error message from server."},
        {400, "<other><error><text>x</text></error></other>", "",
         "Failed to send package. Could not parse error message from server."},
        {400, "<package><error/></package>", "", "Failed to send package. Could not parse error message from server."},
        {401, "", "Unauthorized",
         "Server error. Failed to send package:\nPlease make sure account is active and credentials are correct."},
        {406, "", "x",
         "Server error. Failed to send package:\nPlease make sure account is active and credentials are correct."},
        {0, "", "Connection reset", "Server error. Failed to send package:\nConnection reset"},
        {503, "", "busy", "Server error. Failed to send package: Service Unavailable. busy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sendErrorText(c.status, QByteArray(c.body), QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.status << " " << c.body;
}

TEST(SendRules, FoldersInsideAFolder) {
    // Paths are compared by component after "." and ".." are resolved. The folder counts as inside
    // itself, "CopyHookX" only shares leading letters, and "CopyHook/../other" leads out again. An
    // empty folder contains nothing, not everything.
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/tmp/u/tvcopy/CopyHook", "/tmp/u/tvcopy/CopyHook", true},
        {"/tmp/u/tvcopy/CopyHook/", "/tmp/u/tvcopy/CopyHook", true},
        {"/tmp/u/tvcopy/./CopyHook/x.txt", "/tmp/u/tvcopy/CopyHook", true},
        {"/tmp/u/tvcopy/CopyHookX", "/tmp/u/tvcopy/CopyHook", false},
        {"/tmp/u/tvcopy/CopyHook/../other", "/tmp/u/tvcopy/CopyHook", false},
        {"/tmp/a", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isInsideFolder(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.inside) << c.path;
}

// ---- guard and pane background ----

TEST(ChooserGuard, RefusesTheNamespaceFolderAndRemembersIt) {
    const QString root = QStringLiteral(PLAT_SHELL_ROOT_ID);
    EXPECT_TRUE(guardRefuses(QStringLiteral("::") + root + QStringLiteral("\\Acme\\Inbox")));
    EXPECT_FALSE(guardRefuses(QStringLiteral("/home/u/Documents")));
    EXPECT_FALSE(guardRefuses(root.toLower()));  // exact text only

    // Other guards may be alive in this process, so the counts below are checked against this
    // starting value and not against zero.
    const long before = liveFileDialogGuards();
    IFileDialogEvents* guard = createFileDialogGuard(kSendFolderKey);
    ASSERT_TRUE(guard);
    EXPECT_EQ(liveFileDialogGuards(), before + 1);
    // Interfaces: IUnknown and the events interface; nothing else.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(guard->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Both interfaces must give the same address, since COM compares objects by their IUnknown
    // pointer.
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(guard));
    // Starting from a non-null value shows that a refused query really writes null and does not
    // just leave the pointer alone.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(guard->QueryInterface(IID_IShellItem, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // The count stands at 2 here, so exactly two Release calls at the end bring it to 0; the
    // refused query above must not have added to it.
    EXPECT_EQ(guard->AddRef(), 2u);

    QStringList shown;
    // The notifier holds a reference to the local list, so it is taken out again before the test
    // returns.
    setGuardNotifier([&shown](HWND, const QString& text) { shown << text; });
    QWidget chooser;
    auto handle = makeChooserHandle(&chooser);
    const QString local = QDir::tempPath();
    // An accepted folder is stored under the key the guard was created with, which the store knows
    // as "crateo".
    EXPECT_EQ(guard->OnFolderChanging(handle.get(), makePathShellItem(local).get()), S_OK);
    EXPECT_EQ(Core::getLastFolders()->value(QStringLiteral("crateo")), local);
    const QString remote = QStringLiteral("::") + root + QStringLiteral("\\Acme");
    // E_FAIL is what stops the dialog from entering the folder. The refused folder is still
    // remembered, replacing the local one stored just before.
    EXPECT_EQ(guard->OnFolderChanging(handle.get(), makePathShellItem(remote).get()), E_FAIL);
    EXPECT_EQ(Core::getLastFolders()->value(QStringLiteral("crateo")), remote);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Sending remote files is not supported")});
    // No window to show it on: still refused, nothing shown.
    EXPECT_EQ(guard->OnFolderChanging(nullptr, makePathShellItem(remote).get()), E_FAIL);
    EXPECT_EQ(shown.size(), 1);
    setGuardNotifier(nullptr);

    // The events the guard has no interest in must answer S_OK even with null arguments, so that
    // they do not hold up the dialog.
    EXPECT_EQ(guard->OnFileOk(nullptr), S_OK);
    EXPECT_EQ(guard->OnShareViolation(nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(guard->Release(), 1u);
    // One reference is still held, so the guard must be alive; it goes only when the next Release
    // returns 0.
    EXPECT_EQ(liveFileDialogGuards(), before + 1);
    EXPECT_EQ(guard->Release(), 0u);
    EXPECT_EQ(liveFileDialogGuards(), before);
}

TEST(PaneBackground, FollowsTheCompositionState) {
    QWidget widget;
    widget.setStyleSheet(QStringLiteral("color:red"));
    setCompositionQuery([]() { return false; });
    applyPaneBackground(&widget);
    // Without composition the widget's own style is left as it was. With composition on, the sheet
    // is replaced as a whole, so "color:red" is gone afterwards.
    EXPECT_EQ(widget.styleSheet(), QStringLiteral("color:red"));
    setCompositionQuery([]() { return true; });
    applyPaneBackground(&widget);
    EXPECT_EQ(widget.styleSheet(), QStringLiteral("background:#EEEEEE"));
    // A null widget is accepted and ignored while the query still says true, so the call gets past
    // the composition check.
    applyPaneBackground(nullptr);
    setCompositionQuery(nullptr);
    // With no query set the state reads as off.
    EXPECT_FALSE(isCompositionEnabled());
}

TEST(ChooserGuard, TheChooserGoesBackFromANamespaceFolder) {
    TempDir base("sendto_chooser");
    const QString start = QString::fromStdString(base.path());
    // This is a real directory whose name is the namespace id. The chooser can be told of it like
    // any other folder, and the guard refuses it because its path holds the id.
    const QString remote = start + QStringLiteral("/" PLAT_SHELL_ROOT_ID);
    ASSERT_TRUE(QDir().mkpath(remote));
    QStringList shown;
    setGuardNotifier([&shown](HWND window, const QString& text) {
        EXPECT_TRUE(window);
        shown << text;
    });
    QString after;
    QTimer poll;
    // chooseFolder() blocks until the dialog closes, so the test has to act from a timer inside
    // the dialog's own event loop. Until the dialog is up there is no modal widget and the tick
    // simply returns.
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser) return;
        // Stopping the timer first makes the steps below run once, even if they let other events
        // through.
        poll.stop();
        // As the chooser reports a folder the user opened.
        emit chooser->directoryEntered(remote);
        // Read straight after the signal with no event loop between, so the way back to the start
        // folder must already have happened inside the signal's handlers.
        after = chooser->directory().absolutePath();
        // Closing the dialog is what lets chooseFolder() return, and a rejected dialog gives the
        // empty path checked below.
        chooser->reject();
    });
    // The timer has to be running before the blocking call; nothing after that call executes while
    // the dialog is open.
    poll.start(20);
    SendToPrompts prompts;
    EXPECT_TRUE(prompts.chooseFolder(QStringLiteral("Select folder"), start, nullptr).isEmpty());
    setGuardNotifier(nullptr);
    EXPECT_EQ(after, start);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Sending remote files is not supported")});
    EXPECT_EQ(Core::getLastFolders()->value(QStringLiteral("crateo")), remote);
}
