// The sync error tables.
#include "SyncErrorDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "GuiShow.h"
#include "Session.h"
#include "SyncRowTexts.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

constexpr int kWidth = 533;
constexpr int kHeight = 300;

QString errorLocal(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

QString title(const tavelamirra::SyncTask& task, const char* what) {
    return QStringLiteral("%1 %2 - %3")
        .arg(task.account()->properties()->name(), errorLocal(what), QCoreApplication::applicationName());
}

}  // namespace

// ---- table ----

TvTableWidget::TvTableWidget(QWidget* parent) : QTableWidget(parent) {}

QString TvTableWidget::selectionText() const {
    QModelIndexList cells = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    for (int i = 0; i < cells.size(); ++i) {
        if (i > 0) text += cells.at(i).row() == cells.at(i - 1).row() ? QLatin1Char('\t') : QLatin1Char('\n');
        text += cells.at(i).data().toString();
    }
    return text;
}

void TvTableWidget::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_C && (event->modifiers() & Qt::ControlModifier)) {
        QApplication::clipboard()->setText(selectionText());
        event->accept();
        return;
    }
    // Arrows, paging, Home and End move through the rows as in any table.
    QTableWidget::keyPressEvent(event);
}

// ---- dialog ----

ErrorTableDialog::ErrorTableDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ErrorTableDialog"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setModal(true);
    auto* outer = new QVBoxLayout(this);
    auto* tableLayout = new QVBoxLayout();
    tableLayout->setSpacing(0);
    m_message = new QLabel(tr("Displaying 1000 of 3938 errors"), this);
    m_message->setObjectName(QStringLiteral("_messageLabel"));
    m_message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_message->setAutoFillBackground(false);
    m_message->setStyleSheet(QStringLiteral(
        "border-left: 1px solid rgb(143, 71, 0); border-top: 1px solid rgb(143, 71, 0); border-right: 1px solid "
        "rgb(143, 71, 0); background: rgb(255, 255, 200); color: rgb(143, 71, 0)"));
    m_message->setMargin(6);
    m_table = new TvTableWidget(this);
    m_table->setObjectName(QStringLiteral("_errorTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setShowGrid(false);
    m_table->setSortingEnabled(true);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setProperty("showSortIndicator", true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    tableLayout->addWidget(m_message);
    tableLayout->addWidget(m_table);
    outer->addLayout(tableLayout);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    m_buttons->setObjectName(QStringLiteral("_buttonBox"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(m_buttons);
}

ErrorTableDialog::~ErrorTableDialog() = default;

SyncErrorDialog::SyncErrorDialog(QWidget* parent) : ErrorTableDialog(parent) {
    m_message->hide();
    addCloseKey(this);
}

SyncErrorDialog::~SyncErrorDialog() = default;

void SyncErrorDialog::closeEvent(QCloseEvent* event) { hideInsteadOfClosing(this, event); }

QSize SyncErrorDialog::sizeHint() const { return QSize(kWidth, kHeight); }

void SyncErrorDialog::fill(const QStringList& heads, const QList<QStringList>& rows, bool toolTipLast) {
    m_table->setSortingEnabled(false);
    m_table->clear();
    m_table->setColumnCount(heads.size());
    m_table->setHorizontalHeaderLabels(heads);
    m_table->setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < rows.at(r).size(); ++c) {
            auto* item = new QTableWidgetItem(rows.at(r).at(c));
            if (toolTipLast && c == rows.at(r).size() - 1) item->setToolTip(rows.at(r).at(c));
            m_table->setItem(r, c, item);
        }
    }
    m_table->setSortingEnabled(true);
}

void SyncErrorDialog::loadFileErrors(const QSharedPointer<tavelamirra::SyncTask>& task) {
    if (!task || !task->account()) return;
    setWindowTitle(title(*task, "File Errors"));
    QList<QStringList> rows;
    QList<int> recorded;
    quint64 total = 0;
    const auto& sessions = task->sessionTable();
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it) {
        if (!it.value()) continue;
        const tavelamirra::SessionStats& stats = it.value()->stats();
        const QList<tavelamirra::FileStats>& errors = stats.errors();
        // A list the sync side overfilled still shows its first records.
        const int shown = std::min(errors.size(), kMaxFileErrorRecords);
        for (int i = 0; i < shown; ++i) {
            const tavelamirra::FileStats& e = errors.at(i);
            rows << QStringList{it.key().remote, e.errorMessage.isEmpty()
                                                     ? e.path
                                                     : QStringLiteral("%1 (%2)").arg(e.path, e.errorMessage)};
        }
        recorded << errors.size();
        total += std::max<quint64>(stats.totalFilesError(), quint64(errors.size()));
    }
    fill({errorLocal("Share"), errorLocal("File")}, rows, false);
    if (fileErrorsTruncated(recorded)) {
        m_message->setText(fileErrorNotice(m_table->rowCount(), total));
        m_message->show();
    } else {
        m_message->setText(QString());
        m_message->hide();
    }
}

void SyncErrorDialog::loadSessionErrors(const QSharedPointer<tavelamirra::SyncTask>& task) {
    if (!task || !task->account()) return;
    setWindowTitle(title(*task, "Session Errors"));
    QList<QStringList> rows;
    for (const tavelamirra::SyncError& e : task->stats().errors())
        rows << QStringList{e.host(), e.isRecoverable() ? errorLocal("Warning") : errorLocal("Error"), e.toString()};
    if (rows.isEmpty()) {
        const QString host = QUrl(task->account()->properties()->host(), QUrl::TolerantMode).host();
        rows << QStringList{host.isEmpty() ? task->account()->properties()->host() : host, errorLocal("Error"),
                            task->stats().errorMessage()};
    }
    fill({errorLocal("Remote"), errorLocal("Type"), errorLocal("Message")}, rows, true);
    m_message->hide();
}

}  // namespace Coregui

#include "moc_SyncErrorDialog.cpp"
