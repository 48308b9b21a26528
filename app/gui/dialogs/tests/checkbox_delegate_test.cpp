// The remote-folder tree's check boxes: the click rules as a table over a
// scripted folder tree, the check states and which rows take clicks, and
// clicks on a real tree view over the remote-folder model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <map>
#include <memory>

#include "CheckboxItemDelegate.h"
#include "FakeLister.h"
#include "GuiTest.h"
#include "model/Account.h"

using common::CheckboxItemDelegate;
using Relation = CheckboxItemDelegate::Relation;

namespace {

// A folder tree by path: a path to its loaded children's names.
using Tree = std::map<QString, QStringList>;

QStringList click(const Tree& tree, const QStringList& checked, const QString& clicked) {
    const auto parentOf = [](const QString& path) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        return slash <= 0 ? QString() : path.left(slash);
    };
    const auto childrenOf = [&tree](const QString& path) {
        QStringList children;
        auto it = tree.find(path);
        if (it != tree.end())
            for (const QString& name : it->second) children << path + "/" + name;
        return children;
    };
    return CheckboxItemDelegate::applyClick(checked, clicked, parentOf, childrenOf);
}

struct ClickCase {
    const char* name;
    Tree tree;
    QStringList checked;
    QString clicked;
    QStringList expected;
};

class ClickRules : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickRules, GiveTheCheckedPaths) {
    const ClickCase& c = GetParam();
    EXPECT_EQ(click(c.tree, c.checked, c.clicked), c.expected) << c.name;
}

const Tree kABC = {{"/a", {"b", "c", "d"}}};
const Tree kDeep = {{"/a", {"b", "c"}}, {"/a/b", {"x", "y"}}};

INSTANTIATE_TEST_SUITE_P(
    Table, ClickRules,
    ::testing::Values(ClickCase{"check", kABC, {}, "/a/b", {"/a/b"}}, ClickCase{"uncheck", kABC, {"/a/b"}, "/a/b", {}},
                      ClickCase{"inside a checked folder", kABC, {"/a"}, "/a/c", {"/a/b", "/a/d"}},
                      ClickCase{"two levels inside", kDeep, {"/a"}, "/a/b/x", {"/a/b/y", "/a/c"}},
                      ClickCase{"partly checked", kDeep, {"/a/b/c"}, "/a", {}},
                      ClickCase{"unrelated kept", kABC, {"/x", "/a/b"}, "/a/c", {"/x", "/a/b", "/a/c"}},
                      ClickCase{"trailing separator", kABC, {"/a/b/"}, "/a/b", {}},
                      ClickCase{"back slashes", kABC, {"a\\b"}, "/a/b", {}},
                      // The walk ends at the checked folder even when it was
                      // written with another separator.
                      ClickCase{"ancestor with back slash", kDeep, {"\\a"}, "/a/b/x", {"/a/b/y", "/a/c"}},
                      ClickCase{"nothing loaded below", Tree{}, {"/a"}, "/a/c", {}}),
    [](const ::testing::TestParamInfo<ClickCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(CheckboxPaths, CompareComponentByComponent) {
    struct Case {
        QString x, y;
        Relation expected;
    };
    const Case cases[] = {
        {"/a/b", "/a/b", Relation::Equal},     {"/a/b/", "/a/b", Relation::Equal},
        {"a\\b", "/a/b", Relation::Equal},     {"/a/b", "/a", Relation::YContainsX},
        {"/a", "/a/b", Relation::XContainsY},  {"/a/b", "/a/c", Relation::Unrelated},
        {"/A/b", "/a/b", Relation::Unrelated}, {"/", "/a", Relation::XContainsY},
        {"/ab", "/a", Relation::Unrelated},    {"", "/", Relation::Equal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(CheckboxItemDelegate::compare(c.x, c.y)), int(c.expected))
            << c.x.toStdString() << " vs " << c.y.toStdString();
}

TEST(CheckboxPaths, CheckStates) {
    const QStringList checked = {"/a/b", "/x"};
    EXPECT_EQ(CheckboxItemDelegate::checkState(checked, "/a/b", true), QStyle::State_Enabled | QStyle::State_On);
    EXPECT_EQ(CheckboxItemDelegate::checkState(checked, "/a/b/c", true), QStyle::State_Enabled | QStyle::State_On);
    EXPECT_EQ(CheckboxItemDelegate::checkState(checked, "/a", true), QStyle::State_Enabled | QStyle::State_NoChange);
    EXPECT_EQ(CheckboxItemDelegate::checkState(checked, "/q", true), QStyle::State_Enabled | QStyle::State_Off);
    EXPECT_EQ(CheckboxItemDelegate::checkState(checked, "/a/b", false), QStyle::State_Off | QStyle::State_ReadOnly);
    // A folder both inside one checked path and above another.
    EXPECT_EQ(CheckboxItemDelegate::checkState({"/a", "/a/b/c"}, "/a/b", true),
              QStyle::State_Enabled | QStyle::State_On | QStyle::State_NoChange);
}

// Items made by hand: account (1 ancestor), organisation (2), project (3)
// and a folder (4) of a shares2 tree and of an ordinary one.
std::unique_ptr<Core::NodeFileModelItem> chain(bool shares2, QList<Core::NodeFileModelItem*>* levels) {
    auto root = std::make_unique<Core::NodeFileModelItem>(nullptr, false, shares2);
    Core::NodeFileModelItem* parent = root.get();
    QString path;
    for (const char* name : {"acct", "org", "proj", "folder"}) {
        path += QStringLiteral("/") + name;
        Core::FileRepresentation file;
        file.fromVariantMap(QVariantMap{
            {"path", path}, {"type", "directory"}, {"permissions", QVariantList{QVariantMap{{"name", "view"}}}}});
        auto* item = new Core::NodeFileModelItem(parent, false, shares2);
        item->setFileRepresentation(file);
        parent->appendChild(item);
        levels->append(item);
        parent = item;
    }
    return root;
}

TEST(CheckboxPaths, WhichRowsTakeClicks) {
    QList<Core::NodeFileModelItem*> shares2, plain;
    auto s = chain(true, &shares2);
    auto p = chain(false, &plain);
    const bool expectShares2[] = {false, false, false, true};
    const bool expectPlain[] = {false, true, true, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(CheckboxItemDelegate::isCheckable(shares2[i]), expectShares2[i]) << "shares2 level " << i + 1;
        EXPECT_EQ(CheckboxItemDelegate::isCheckable(plain[i]), expectPlain[i]) << "plain level " << i + 1;
    }
    EXPECT_TRUE(shares2[1]->isOrganizationLevel());
    EXPECT_TRUE(shares2[2]->isProjectLevel());
    EXPECT_FALSE(plain[2]->isProjectLevel());
    // A folder without view, read or write-and-delete rights is no choice.
    Core::FileRepresentation locked;
    locked.fromVariantMap(QVariantMap{{"path", "/acct/org/proj/folder"}, {"type", "directory"}});
    shares2[3]->setFileRepresentation(locked);
    EXPECT_FALSE(shares2[3]->isSyncSelectable());
    EXPECT_FALSE(CheckboxItemDelegate::isCheckable(shares2[3]));
}

// A real tree view over the remote-folder model, listed by the fake lister
// (the model's folder paths end with "/").
class CheckboxView : public ::testing::Test {
protected:
    CheckboxView() : lister({{"/", {"a", "q"}}, {"/a", {"b", "c"}}, {"/a/b", {}}, {"/a/c", {}}, {"/q", {}}}, {"/q"}) {
        account = std::make_shared<Core::Account>(QVariantMap{{"name", "Work"}, {"host", "node.example"}});
        model =
            std::make_unique<Core::NodeFileSystemModel>(account, tavelamirra::ConnectionInfo(), "Work", nullptr, true);
        view.setModel(model.get());
        view.setItemDelegate(&delegate);
        view.setHeaderHidden(true);
        view.setColumnHidden(1, true);
        view.resize(640, 400);
        model->fetchMore(QModelIndex());
        top = model->index(0, 0);
        view.expand(top);
        a = model->index(0, 0, top);
        view.expand(a);
    }

    QModelIndex child(const QModelIndex& parent, int row) { return model->index(row, 0, parent); }
    void clickAt(const QModelIndex& index, int x) {
        const QRect r = view.visualRect(index);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.left() + x, r.center().y()));
    }

    FakeLister lister;
    std::shared_ptr<Core::Account> account;
    std::unique_ptr<Core::NodeFileSystemModel> model;
    CheckboxItemDelegate delegate;
    QTreeView view;
    QModelIndex top, a;
};

TEST_F(CheckboxView, ClicksOnTheCheckBoxChangeTheCheckedPaths) {
    ASSERT_TRUE(Tavela::Testing::showAndWait(&view));
    ASSERT_EQ(model->rowCount(a), 2);
    QSignalSpy changed(&delegate, &CheckboxItemDelegate::checkedPathsChanged);
    const QModelIndex c = child(a, 1);
    EXPECT_EQ(view.visualRect(c).height(), CheckboxItemDelegate::kRowHeight);

    clickAt(c, 10);
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/c/"}));
    EXPECT_EQ(changed.count(), 1);
    Tavela::Testing::keepScreenshot(&view, "dialogs/sync-settings-tree-partial");

    // The name part of the row takes no click.
    clickAt(c, 100);
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/c/"}));
    EXPECT_EQ(changed.count(), 1);

    // The partly checked parent unchecks everything below it; checking it,
    // then unchecking one child keeps its sibling.
    clickAt(a, 10);
    EXPECT_TRUE(delegate.checkedPaths().isEmpty());
    clickAt(a, 10);
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/"}));
    clickAt(child(a, 0), 10);
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/c/"}));
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(CheckboxView, AccountAndLockedRowsTakeNoClick) {
    ASSERT_TRUE(Tavela::Testing::showAndWait(&view));
    QSignalSpy changed(&delegate, &CheckboxItemDelegate::checkedPathsChanged);
    clickAt(top, 10);
    clickAt(child(top, 1), 10);  // "/q" has no rights
    EXPECT_TRUE(delegate.checkedPaths().isEmpty());
    EXPECT_EQ(changed.count(), 0);
    // Only a release counts.
    const QRect r = view.visualRect(a);
    QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.left() + 10, r.center().y()));
    EXPECT_EQ(changed.count(), 0);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.left() + 10, r.center().y()));
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/"}));
}

// Without a mouse: Space on the current row toggles it as a click on its box
// does; a row that takes no click takes no key either.
TEST_F(CheckboxView, SpaceOnTheCurrentRowTogglesIt) {
    ASSERT_TRUE(Tavela::Testing::showAndWait(&view));
    view.setFocus();
    const QModelIndex c = child(a, 1);
    view.setCurrentIndex(c);
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/c/"}));
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(delegate.checkedPaths().isEmpty());
    view.setCurrentIndex(child(top, 1));  // "/q" has no rights
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_TRUE(delegate.checkedPaths().isEmpty());
}

// The row Space would toggle is marked while the tree has the focus: the
// same row paints otherwise as the current row than as another one.
TEST_F(CheckboxView, TheCurrentRowIsMarkedWhileTheTreeHasTheFocus) {
    ASSERT_TRUE(Tavela::Testing::showAndWait(&view));
    ASSERT_EQ(model->rowCount(a), 2);
    const QModelIndex c = child(a, 1);
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = QRect(0, 0, 300, CheckboxItemDelegate::kRowHeight);
    const auto paint = [&](QStyle::State state) {
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem row = option;
        row.state = state;
        delegate.paint(&painter, row, c);
        return image;
    };
    const QStyle::State plain = QStyle::State_Enabled;
    EXPECT_NE(paint(plain | QStyle::State_HasFocus), paint(plain));
}

TEST_F(CheckboxView, SetCheckedPathsAnnouncesTheChange) {
    QSignalSpy changed(&delegate, &CheckboxItemDelegate::checkedPathsChanged);
    delegate.setCheckedPaths({"/a/b"});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/b"}));
    EXPECT_EQ(delegate.sizeHint(QStyleOptionViewItem(), a), QSize(600, 30));
    EXPECT_EQ(CheckboxItemDelegate::staticMetaObject.className(), QByteArray("common::CheckboxItemDelegate"));
    // A new model keeps the checked paths.
    view.setModel(nullptr);
    EXPECT_EQ(delegate.checkedPaths(), QStringList({"/a/b"}));
}

}  // namespace
