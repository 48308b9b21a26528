// The main window's form.
#include "MainWindowForm.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QHeaderView>
#include <QSpacerItem>

namespace {

QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

struct ActionRow {
    QAction* Ui_MainWindow::*member;
    const char* name;
    const char* text;
    const char* toolTip;
    const char* shortcut;
    bool hideIconInMenu;
};

const ActionRow kActions[] = {
    {&Ui_MainWindow::actionExit, "actionExit", "Exit", nullptr, nullptr, false},
    {&Ui_MainWindow::actionOpenFiles, "actionOpenFiles", "Open Files...", "Select file(s) to decrypt ", "Alt+O", false},
    {&Ui_MainWindow::actionOpenFolder, "actionOpenFolder", "Open Folder",
     "Decrypts all files and folders in selected folder", "Alt+F", false},
    {&Ui_MainWindow::actionClearAll, "actionClearAll", "Clear All", "Clears all tasks", "Alt+5", true},
    {&Ui_MainWindow::actionDeleteEncrypted, "actionDeleteEncrypted", "Delete Encrypted",
     "Deletes encrypted files from finished tasks", "Alt+D", true},
    {&Ui_MainWindow::actionClearFinished, "actionClearFinished", "Clear Finished", "Clears finished tasks", "Alt+2",
     true},
    {&Ui_MainWindow::actionClearFailed, "actionClearFailed", "Clear Failed", "Clears failed tasks", "Alt+3", true},
    {&Ui_MainWindow::actionClearPending, "actionClearPending", "Clear Pending", "Clears pending tasks", "Alt+4", true},
    {&Ui_MainWindow::actionSettings, "actionSettings", "Settings", "Opens Settings dialog", "Alt+S", false},
    {&Ui_MainWindow::actionAbout, "actionAbout", "About...", "Opens About dialog", nullptr, false},
    {&Ui_MainWindow::actionReloadFailed, "actionReloadFailed", "Reload Failed",
     "Reload failed tasks and resets status to Pending", "Alt+1", false},
};

template <typename W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace

void Ui_MainWindow::setupUi(QMainWindow* window) {
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(631, 528);
    window->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    window->setMinimumSize(0, 0);
    window->setMaximumSize(60000, 60000);
    window->setFocusPolicy(Qt::NoFocus);
    window->setUnifiedTitleAndToolBarOnMac(false);

    for (const ActionRow& row : kActions) {
        QAction* action = named(new QAction(window), row.name);
        action->setText(tr(row.text));
        if (row.toolTip) action->setToolTip(tr(row.toolTip));
        if (row.shortcut) action->setShortcut(QKeySequence(QLatin1String(row.shortcut)));
        action->setIconVisibleInMenu(!row.hideIconInMenu);
        this->*row.member = action;
    }

    centralWidget = named(new QWidget(window), "centralWidget");
    centralWidget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    auto* verticalLayout = named(new QVBoxLayout(centralWidget), "verticalLayout");
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 0, 11, 11);

    _controlsBox = named(new QWidget(centralWidget), "_controlsBox");
    _controlsBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _controlsBox->setMinimumHeight(120);
    _controlsBox->setMaximumSize(16777215, 1000);
    _controlsBox->setBaseSize(646, 90);
    auto* horizontalLayout = named(new QHBoxLayout(_controlsBox), "horizontalLayout");
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    auto* widget = named(new QWidget(_controlsBox), "widget");
    auto* verticalLayout_3 = named(new QVBoxLayout(widget), "verticalLayout_3");
    verticalLayout_3->setSpacing(6);
    verticalLayout_3->setContentsMargins(11, 18, 0, 11);
    _phraseLbl = named(new QLabel(widget), "_phraseLbl");
    _phraseLbl->setAlignment(Qt::AlignCenter);
    verticalLayout_3->addWidget(_phraseLbl);
    verticalLayout_3->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addWidget(widget);

    auto* widget_5 = named(new QWidget(_controlsBox), "widget_5");
    widget_5->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    widget_5->setMinimumHeight(120);
    auto* verticalLayout_2 = named(new QVBoxLayout(widget_5), "verticalLayout_2");
    verticalLayout_2->setSpacing(6);
    verticalLayout_2->setContentsMargins(11, 11, 11, 11);
    auto* widget_6 = named(new QWidget(widget_5), "widget_6");
    widget_6->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* horizontalLayout_4 = named(new QHBoxLayout(widget_6), "horizontalLayout_4");
    horizontalLayout_4->setSpacing(12);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);
    _phraseTxt = named(new QLineEdit(widget_6), "_phraseTxt");
    _phraseTxt->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _phraseTxt->setMinimumHeight(21);
    _phraseTxt->setEchoMode(QLineEdit::Password);
    horizontalLayout_4->addWidget(_phraseTxt);
    _decryptBtn = named(new QPushButton(widget_6), "_decryptBtn");
    _decryptBtn->setMinimumSize(20, 1);
    _decryptBtn->setLayoutDirection(Qt::LeftToRight);
    _decryptBtn->setAutoFillBackground(false);
    _decryptBtn->setIconSize(QSize(18, 18));
    _decryptBtn->setCheckable(true);
    horizontalLayout_4->addWidget(_decryptBtn);
    verticalLayout_2->addWidget(widget_6);
    _showPassCheck = named(new QCheckBox(widget_5), "_showPassCheck");
    verticalLayout_2->addWidget(_showPassCheck);
    auto* widget_3 = named(new QWidget(widget_5), "widget_3");
    widget_3->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    auto* horizontalLayout_2 = named(new QHBoxLayout(widget_3), "horizontalLayout_2");
    horizontalLayout_2->setSpacing(9);
    horizontalLayout_2->setContentsMargins(0, 9, 0, 0);
    _progressBar = named(new QProgressBar(widget_3), "_progressBar");
    _progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _progressBar->setMinimumSize(10, 20);
    _progressBar->setValue(0);
    _progressBar->setTextVisible(false);
    horizontalLayout_2->addWidget(_progressBar);
    _progressLbl = named(new QLabel(widget_3), "_progressLbl");
    _progressLbl->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    horizontalLayout_2->addWidget(_progressLbl);
    verticalLayout_2->addWidget(widget_3);
    horizontalLayout->addWidget(widget_5);

    auto* widget_2 = named(new QWidget(_controlsBox), "widget_2");
    widget_2->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    widget_2->setMaximumWidth(150);
    auto* verticalLayout_5 = named(new QVBoxLayout(widget_2), "verticalLayout_5");
    verticalLayout_5->setSpacing(6);
    verticalLayout_5->setContentsMargins(11, 11, 11, 11);
    verticalLayout_5->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* widget_7 = named(new QWidget(widget_2), "widget_7");
    widget_7->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    auto* horizontalLayout_5 = named(new QHBoxLayout(widget_7), "horizontalLayout_5");
    horizontalLayout_5->setSpacing(6);
    horizontalLayout_5->setContentsMargins(0, 0, 0, 0);
    label = named(new QLabel(widget_7), "label");
    label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    horizontalLayout_5->addWidget(label);
    _viewComboBox = named(new QComboBox(widget_7), "_viewComboBox");
    _viewComboBox->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    _viewComboBox->setMinimumSize(0, 0);
    QFont font = _viewComboBox->font();
    font.setWeight(50);
    _viewComboBox->setFont(font);
    horizontalLayout_5->addWidget(_viewComboBox);
    verticalLayout_5->addWidget(widget_7);
    horizontalLayout->addWidget(widget_2);
    verticalLayout->addWidget(_controlsBox);

    _messagesTbl = named(new QTableWidget(centralWidget), "_messagesTbl");
    _messagesTbl->setColumnCount(3);
    _messagesTbl->setHorizontalHeaderLabels({tr("filename"), tr("progress"), tr("status")});
    _messagesTbl->horizontalHeader()->setVisible(false);
    verticalLayout->addWidget(_messagesTbl);
    window->setCentralWidget(centralWidget);

    menuBar = named(new QMenuBar(window), "menuBar");
    menuBar->setGeometry(0, 0, 631, 26);
    menuFile = named(new QMenu(menuBar), "menuFile");
    menuCommands = named(new QMenu(menuBar), "menuCommands");
    menuAbout = named(new QMenu(menuBar), "menuAbout");
    window->setMenuBar(menuBar);
    statusBar = named(new QStatusBar(window), "statusBar");
    window->setStatusBar(statusBar);
    toolBar = named(new QToolBar(window), "toolBar");
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setAllowedAreas(Qt::TopToolBarArea);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    window->addToolBar(Qt::TopToolBarArea, toolBar);

    menuBar->addAction(menuFile->menuAction());
    menuBar->addAction(menuCommands->menuAction());
    menuBar->addAction(menuAbout->menuAction());
    menuFile->addAction(actionOpenFiles);
    menuFile->addAction(actionOpenFolder);
    menuFile->addSeparator();
    menuFile->addAction(actionExit);
    menuCommands->addAction(actionSettings);
    menuCommands->addSeparator();
    for (QAction* action :
         {actionReloadFailed, actionClearFinished, actionClearFailed, actionClearPending, actionClearAll})
        menuCommands->addAction(action);
    menuCommands->addSeparator();
    menuCommands->addAction(actionDeleteEncrypted);
    menuAbout->addAction(actionAbout);
    toolBar->addAction(actionOpenFiles);
    toolBar->addAction(actionOpenFolder);
    toolBar->addAction(actionSettings);

    window->setWindowTitle(tr("Tavela Crypt"));
    window->setAccessibleName(tr("Tavela Crypt"));
    _phraseLbl->setText(tr("Passphrase:"));
    _decryptBtn->setText(tr("Decrypt"));
    _showPassCheck->setText(tr("Show passphrase"));
    _progressLbl->setText(tr("0%"));
    label->setText(tr("View:"));
    _viewComboBox->addItems({tr("Latest"), tr("Finished"), tr("Failed")});
    menuFile->setTitle(tr("File"));
    menuCommands->setTitle(tr("Options"));
    menuAbout->setTitle(tr("About"));
    toolBar->setWindowTitle(tr("toolBar"));
    _decryptBtn->setDefault(true);
    QMetaObject::connectSlotsByName(window);
}
