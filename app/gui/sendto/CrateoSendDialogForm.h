// Ui::CrateoSendDialog: the widgets of the send window, made in code in
// the shape of a designer form: setupUi builds them on the window (object
// names begin with "_" and end with their kind, so the window's "on__"
// slots bind to them by name), retranslateUi sets their texts in the
// translation context "CrateoSendDialog".
//
// Thread rule: GUI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "MultiCompleteEdit.h"

namespace Ui {

// Builds the widget tree of the send window and keeps a pointer to each part. setupUi runs first
// and once: it nests the frames, adds the form rows to one grid, puts the button panel under the
// page stack and ends with retranslateUi, which can run again after a language change because it
// sets texts only. Most rows come from a pair of helpers: row makes the container and its label,
// the caller makes the control inside it, and addControl stacks the two and links them.
class CrateoSendDialog {
public:
    // These pointers have no initial value and must not be read before setupUi has run. Qt's
    // parent-child tree owns the widgets, so nothing here deletes them, and a pointer dangles once
    // its window is gone.
    QVBoxLayout* windowLayout;
    QFrame* frame;
    QVBoxLayout* frameLayout;
    QStackedWidget* _stackedWidget;
    QWidget* mainPage;
    QFrame* _containerBorder;
    QFrame* _containerPnl;
    QFrame* messagePanel;
    QFrame* _contentFrame;
    QGridLayout* contentLayout;
    QWidget* _accountsContainer;
    QLabel* _accountsLabel;
    QComboBox* _accountsCmb;
    QWidget* _workspaceContainer;
    QLabel* _workspaceLbl;
    QComboBox* _workspaceCmb;
    QWidget* recipientsContainer;
    QTabWidget* _recipientsTabWidget;
    QWidget* _emailOrGrpoupTab;
    Coregui::MultiCompleteEdit* _recipientsMulti;
    QWidget* _dropboxTab;
    QComboBox* _dropboxCmb;
    QWidget* subjectContainer;
    QLabel* _subjectLbl;
    QLineEdit* _subjectEdit;
    QWidget* notesContainer;
    QLabel* _notesLbl;
    QTextEdit* _noteEdit;
    QWidget* filesContainer;
    QLabel* _filesLbl;
    QListWidget* _filesList;
    QCheckBox* _encryptChk;
    QWidget* metaDataPage;
    QFrame* sendButtonPanelV_;
    QPushButton* _backBtn;
    QPushButton* _addBtn;
    QPushButton* _addFolderBtn;
    QPushButton* _removeBtn;
    QPushButton* _sendBtn;

    // contentLayout has to exist before the first call of row, which parents its container to
    // _contentFrame and adds it to that grid. A second call on the same window could not install
    // its layout, since a widget holds one layout at a time.
    void setupUi(QWidget* window) {
        window->setObjectName(QStringLiteral("CrateoSendDialog"));
        window->resize(500, 729);
        window->setMinimumSize(500, 520);
        windowLayout = new QVBoxLayout(window);
        windowLayout->setSpacing(0);
        windowLayout->setContentsMargins(0, 0, 0, 0);
        frame = named<QFrame>(window, "frame");
        frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(5, 5, 5, 10);
        windowLayout->addWidget(frame);

        _stackedWidget = named<QStackedWidget>(frame, "_stackedWidget");
        frameLayout->addWidget(_stackedWidget);
        mainPage = named<QWidget>(_stackedWidget, "mainPage");
        auto* mainLayout = plainBox(mainPage);
        // Four nested frames follow, each the only item in the zero-margin layout of the one
        // around it, so each fills its parent. plainBox is called as an argument, so the parent's
        // layout exists before borderless adds to it.
        _containerBorder = borderless(mainPage, "_containerBorder", mainLayout);
        _containerPnl = borderless(_containerBorder, "_containerPnl", plainBox(_containerBorder));
        messagePanel = borderless(_containerPnl, "messagePanel", plainBox(_containerPnl));
        _contentFrame = borderless(messagePanel, "_contentFrame", plainBox(messagePanel));
        _contentFrame->setMinimumHeight(400);
        // A single column; the rows used here are 0, 1, 2, 3, 5, 6 and 9. The gaps do no harm, as
        // a grid gives an empty row no height.
        contentLayout = new QGridLayout(_contentFrame);
        contentLayout->setVerticalSpacing(15);
        contentLayout->setContentsMargins(9, 9, 9, 9);

        _accountsContainer = row(0, "_accountsContainer", &_accountsLabel, "_accountsLabel");
        _accountsCmb = named<QComboBox>(_accountsContainer, "_accountsCmb");
        addControl(_accountsContainer, _accountsLabel, _accountsCmb);

        _workspaceContainer = row(1, "_workspaceContainer", &_workspaceLbl, "_workspaceLbl");
        _workspaceCmb = named<QComboBox>(_workspaceContainer, "_workspaceCmb");
        // This fits the narrowest window: 500 less the frame's margins of 5 + 5 and the grid's of
        // 9 + 9 leaves 472.
        _workspaceCmb->setMinimumWidth(446);
        addControl(_workspaceContainer, _workspaceLbl, _workspaceCmb);

        recipientsContainer = named<QWidget>(_contentFrame, "recipientsContainer");
        auto* recipientsLayout = plainBox(recipientsContainer);
        _recipientsTabWidget = named<QTabWidget>(recipientsContainer, "_recipientsTabWidget");
        _recipientsTabWidget->setFocusPolicy(Qt::NoFocus);
        recipientsLayout->addWidget(_recipientsTabWidget);
        _emailOrGrpoupTab = named<QWidget>(nullptr, "_emailOrGrpoupTab");
        auto* peopleLayout = plainBox(_emailOrGrpoupTab);
        _recipientsMulti = new Coregui::MultiCompleteEdit(_emailOrGrpoupTab);
        _recipientsMulti->setObjectName(QStringLiteral("_recipientsMulti"));
        _recipientsMulti->setFixedHeight(25);
        _recipientsMulti->setAcceptRichText(false);
        _recipientsMulti->setTabChangesFocus(true);
        peopleLayout->addWidget(_recipientsMulti);
        peopleLayout->addStretch();
        _dropboxTab = named<QWidget>(nullptr, "_dropboxTab");
        auto* dropboxLayout = plainBox(_dropboxTab);
        _dropboxCmb = named<QComboBox>(_dropboxTab, "_dropboxCmb");
        _dropboxCmb->setMinimumHeight(20);
        dropboxLayout->addWidget(_dropboxCmb);
        dropboxLayout->addStretch();
        // The order counts: retranslateUi titles the tabs by index, 0 for people and 1 for the
        // drop box. The titles stay empty until then.
        _recipientsTabWidget->addTab(_emailOrGrpoupTab, QString());
        _recipientsTabWidget->addTab(_dropboxTab, QString());
        _recipientsTabWidget->setCurrentIndex(0);
        contentLayout->addWidget(recipientsContainer, 2, 0);

        subjectContainer = row(3, "subjectContainer", &_subjectLbl, "_subjectLbl");
        _subjectLbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        _subjectEdit = named<QLineEdit>(subjectContainer, "_subjectEdit");
        _subjectEdit->setMinimumHeight(25);
        // With drops off, a file dragged onto the field is not inserted as text; Qt offers the
        // drop to the nearest ancestor that accepts drops.
        _subjectEdit->setAcceptDrops(false);
        addControl(subjectContainer, _subjectLbl, _subjectEdit);

        notesContainer = row(5, "notesContainer", &_notesLbl, "_notesLbl");
        _notesLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _noteEdit = named<QTextEdit>(notesContainer, "_noteEdit");
        _noteEdit->setMinimumHeight(40);
        _noteEdit->setMaximumHeight(100);
        _noteEdit->setAcceptDrops(false);
        _noteEdit->setTabChangesFocus(true);
        _noteEdit->setAcceptRichText(false);
        addControl(notesContainer, _notesLbl, _noteEdit);

        filesContainer = row(6, "filesContainer", &_filesLbl, "_filesLbl");
        _filesLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _filesList = named<QListWidget>(filesContainer, "_filesList");
        _filesList->setMinimumHeight(40);
        _filesList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        _filesList->setFocusPolicy(Qt::NoFocus);
        _filesList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        _filesList->setSelectionBehavior(QAbstractItemView::SelectRows);
        _filesList->setSelectionRectVisible(true);
        addControl(filesContainer, _filesLbl, _filesList);

        _encryptChk = named<QCheckBox>(_contentFrame, "_encryptChk");
        contentLayout->addWidget(_encryptChk, 9, 0);
        // The first page added gets index 0 and metaDataPage gets 1, so this order makes
        // setCurrentIndex(0) below show the form.
        _stackedWidget->addWidget(mainPage);

        metaDataPage = named<QWidget>(_stackedWidget, "metaDataPage");
        _stackedWidget->addWidget(metaDataPage);
        _stackedWidget->setCurrentIndex(0);

        sendButtonPanelV_ = named<QFrame>(frame, "sendButtonPanelV_");
        auto* buttons = new QHBoxLayout(sendButtonPanelV_);
        buttons->setContentsMargins(9, 8, 10, 8);
        _backBtn = button(buttons, "_backBtn");
        _addBtn = button(buttons, "_addBtn");
        _addFolderBtn = button(buttons, "_addFolderBtn");
        _removeBtn = button(buttons, "_removeBtn");
        _removeBtn->setEnabled(false);
        buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        _sendBtn = button(buttons, "_sendBtn");
        _sendBtn->setMinimumWidth(100);
        _sendBtn->setDefault(true);
        frameLayout->addWidget(sendButtonPanelV_);

        // Each %1 below becomes this rule: the title edit gets QLineEdit{border:1px solid
        // #acacac;} and a second rule that turns the border blue while it has the focus.
        const QString border = QStringLiteral("border:1px solid #acacac;");
        _subjectEdit->setStyleSheet(
            QStringLiteral("QLineEdit{%1}QLineEdit:focus{border:1px solid #569de5;}").arg(border));
        _noteEdit->setStyleSheet(QStringLiteral("QTextEdit{%1}QTextEdit:focus{border:1px solid #569de5;}").arg(border));
        // A type selector also matches derived classes, so the rule reaches this edit as long as
        // MultiCompleteEdit derives from QTextEdit.
        _recipientsMulti->setStyleSheet(QStringLiteral("QTextEdit{%1}").arg(border));
        _filesList->setStyleSheet(QStringLiteral("QListWidget{%1}").arg(border));

        retranslateUi(window);
    }

    void retranslateUi(QWidget* window) {
        Q_UNUSED(window);
        _accountsLabel->setText(tr("&Account"));
        _workspaceLbl->setText(tr("&Workspace"));
        _recipientsTabWidget->setTabText(0, tr("Email or group"));
        // The second tab may have been removed by the time the texts are set again, so its index
        // is checked first.
        if (_recipientsTabWidget->count() > 1) _recipientsTabWidget->setTabText(1, tr("Dropbox"));
        _recipientsMulti->setPlaceholderText(tr("Email or group"));
        _subjectLbl->setText(tr("T&itle"));
        _notesLbl->setText(tr("N&otes"));
        _filesLbl->setText(tr("&Files"));
        _encryptChk->setText(tr("&Encrypt sent files"));
        _backBtn->setText(tr("Back"));
        _addBtn->setText(tr("&Add files"));
        _addFolderBtn->setText(tr("Add fo&lder"));
        _removeBtn->setText(tr("&Remove"));
        _sendBtn->setText(tr("&Send"));
    }

private:
    // This class is no QObject and so inherits no tr. translate returns the source text when it
    // finds no translation.
    static QString tr(const char* text) { return QCoreApplication::translate("CrateoSendDialog", text); }

    template <class W>
    static W* named(QWidget* parent, const char* name) {
        // The parent owns the new widget. With a null parent the caller has to hand it on, as
        // addTab does for the two tab pages.
        auto* w = new W(parent);
        w->setObjectName(QString::fromLatin1(name));
        return w;
    }
    static QVBoxLayout* plainBox(QWidget* owner) {
        // Passing the owner installs the layout on it, which is how addControl can find it later
        // through layout().
        auto* layout = new QVBoxLayout(owner);
        layout->setContentsMargins(0, 0, 0, 0);
        return layout;
    }
    static QFrame* borderless(QWidget* parent, const char* name, QVBoxLayout* into) {
        auto* f = named<QFrame>(parent, name);
        f->setFrameShape(QFrame::NoFrame);
        // The layout has to be the one on parent: addWidget would otherwise move the frame to the
        // widget that owns the layout.
        into->addWidget(f);
        return f;
    }
    // A container of one grid row: a vertical layout (spacing 2) that will
    // hold the label and its control.
    QWidget* row(int gridRow, const char* name, QLabel** label, const char* labelName) {
        auto* container = named<QWidget>(_contentFrame, name);
        auto* layout = plainBox(container);
        layout->setSpacing(2);
        *label = named<QLabel>(container, labelName);
        contentLayout->addWidget(container, gridRow, 0);
        return container;
    }
    static void addControl(QWidget* container, QLabel* label, QWidget* control) {
        // The cast is unchecked; it holds because row gives each container a QVBoxLayout through
        // plainBox.
        auto* layout = static_cast<QVBoxLayout*>(container->layout());
        layout->addWidget(label);
        layout->addWidget(control);
        label->setBuddy(control);
    }
    static QPushButton* button(QHBoxLayout* into, const char* name) {
        // No parent is needed: the layout is already installed on the button panel, so addWidget
        // makes the panel the parent.
        auto* b = new QPushButton();
        b->setObjectName(QString::fromLatin1(name));
        into->addWidget(b);
        return b;
    }
};

}  // namespace Ui
