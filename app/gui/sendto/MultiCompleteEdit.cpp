// The recipients edit with completion of the entry under the cursor.
#include "MultiCompleteEdit.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QCompleter>
#include <QKeyEvent>
#include <QListView>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

#include "ContactModel.h"

namespace Coregui {

MultiCompleteEdit::MultiCompleteEdit(QWidget* parent) : QTextEdit(parent) {}

MultiCompleteEdit::~MultiCompleteEdit() {
    // The completer may outlive the edit (the window shares it): it must not
    // keep pointing here.
    if (m_completer) {
        m_completer->disconnect(this);
        if (m_completer->widget() == this) m_completer->setWidget(nullptr);
    }
}

void MultiCompleteEdit::setCompleter(const std::shared_ptr<QCompleter>& completer) {
    if (m_completer) {
        m_completer->disconnect(this);
        if (m_completer->popup()) m_completer->popup()->hide();
    }
    m_completer = completer;
    if (!m_completer) return;
    m_completer->setWidget(this);
    // Every entry is one line of text: with one row height for all, the
    // popup is sized and scrolled without laying out the text of every
    // match, which took most of a second per key at 100,000 contacts.
    if (auto* list = qobject_cast<QListView*>(m_completer->popup())) list->setUniformItemSizes(true);
    connect(m_completer.get(), QOverload<const QString&>::of(&QCompleter::activated), this,
            &MultiCompleteEdit::insertCompletion);
}

QString MultiCompleteEdit::textUnderCursor() const {
    // The entry under the cursor ends where splitting ends it.
    const QString before = toPlainText().left(textCursor().position());
    const int last = before.lastIndexOf(Core::ContactModel::separators());
    return before.mid(last + 1).trimmed();
}

void MultiCompleteEdit::insertCompletion(const QString& completion) {
    if (!m_completer) return;
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::Left);
    cursor.movePosition(QTextCursor::EndOfWord);
    const int typed = m_completer->completionPrefix().size();
    for (int i = 0; i < typed; ++i) cursor.deletePreviousChar();
    cursor.insertText(completion + m_separator);
    setTextCursor(cursor);
    adjustHeight();
}

void MultiCompleteEdit::adjustHeight() {
    const QTextBlock block = textCursor().block();
    const int height =
        std::min(int(document()->documentLayout()->blockBoundingRect(block).height()) + kHeightPadding, kMaxHeight);
    setFixedHeight(height);
    updateGeometry();
}

void MultiCompleteEdit::keyPressEvent(QKeyEvent* event) {
    if (!m_completer) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    adjustHeight();
    const int key = event->key();
    const bool leaves = key == Qt::Key_Escape || key == Qt::Key_Tab || key == Qt::Key_Backtab ||
                        key == Qt::Key_Return || key == Qt::Key_Enter;
    QAbstractItemView* popup = m_completer->popup();
    if (popup && popup->isVisible()) {
        if (key == Qt::Key_Escape) {
            popup->hide();
            return;
        }
        if (leaves) {
            event->ignore();
            return;
        }
    } else if (leaves) {
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);

    const QString prefix = textUnderCursor();
    if (prefix != m_completer->completionPrefix()) {
        m_completer->setCompletionPrefix(prefix);
        if (popup) {
            popup->setCurrentIndex(m_completer->completionModel()->index(0, 0));
            popup->adjustSize();
            popup->setMinimumWidth(width());
        }
    }
    if (prefix.isEmpty()) {
        if (popup) popup->hide();
    } else if (!event->text().isEmpty()) {
        m_completer->complete();
    }
}

void MultiCompleteEdit::resizeEvent(QResizeEvent* event) {
    if (m_completer && event->size().width() != event->oldSize().width() && m_completer->popup() &&
        !m_completer->popup()->isHidden()) {
        m_completer->popup()->setMinimumWidth(event->size().width());
        m_completer->popup()->setMaximumWidth(event->size().width());
    }
    QTextEdit::resizeEvent(event);
}

}  // namespace Coregui

#include "moc_MultiCompleteEdit.cpp"
