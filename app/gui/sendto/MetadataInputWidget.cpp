// The metadata form of a drop box: rows, checks and collected values.
#include "MetadataInputWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "AppError.h"
#include "qk/Localisation.h"

namespace Coregui {

// Turns a list of field records into a scrollable form and reads the user's input back. addField
// only records a field; build makes one row per record and stores guarded pointers to the inputs
// in it, and values reads through those pointers. The input type string ties both ends together:
// buildRow picks a widget class by it and values has to cast to that same class. Records are
// shared pointers, so callers see the same objects the form works on, and a later values call
// rewrites their collected values.
const char* const kInputSingleText = "single-text";
const char* const kInputDate = "date";
const char* const kInputTextbox = "textbox";
const char* const kInputSingleDropdown = "single-dropdown";
const char* const kInputMultipleCheckbox = "multiple-checkbox";

namespace {

constexpr int kLabelWidth = 150;
constexpr int kInputMinWidth = 150;
constexpr int kTextboxHeight = 80;

// A single choice is the initial text; none or several give an empty one.
QString initialText(const QVariant& value) {
    // The list ["Red"] gives "Red", while ["Red", "Blue"] gives an empty text.
    const QStringList choices = value.toStringList();
    return choices.size() == 1 ? choices.first() : QString();
}

// Returns null when the index is past the end, when the widget has been deleted or when it is of
// another class, so values can run even before build. The index must not be negative.
template <class W>
W* widgetAt(const SMetadataField& field, int index) {
    return index < field->widgets.size() ? qobject_cast<W*>(field->widgets.at(index).data()) : nullptr;
}

}  // namespace

MetadataInputWidget::MetadataInputWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

MetadataInputWidget::~MetadataInputWidget() = default;

void MetadataInputWidget::addField(const std::string& inputType, const QString& name, const QVariant& value,
                                   bool required) {
    auto field = std::make_shared<MetadataField>();
    field->inputType = inputType;
    field->name = name;
    field->value = value;
    field->required = required;
    m_fields << field;
}

void MetadataInputWidget::clearFields() { m_fields.clear(); }

void MetadataInputWidget::build() {
    // Deleting the scroll area also deletes the content widget and every input in it, so anything
    // typed is lost and the guarded pointers in old records turn null. On the first build the
    // pointer is null and the delete does nothing.
    delete m_scrollArea;
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setObjectName(QStringLiteral("verticalLayoutScrollArea"));
    m_contentLayout->setSpacing(5);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    for (const SMetadataField& field : m_fields) {
        // Without this, a rebuild would append the new inputs after the dead pointers of the old
        // ones, and index 0 would yield null.
        field->widgets.clear();
        field->widgetNames.clear();
        field->labelName.clear();
        m_contentLayout->addLayout(buildRow(field));
    }
    // setWidget takes ownership of the content, which was made without a parent. It comes after
    // the rows are in place because the content is sized from its layout at this point.
    m_scrollArea->setWidget(m_content);
    m_scrollArea->resize(size());
    // A child added to a parent that is already visible stays hidden until it is shown.
    m_scrollArea->show();
}

QHBoxLayout* MetadataInputWidget::buildRow(const SMetadataField& field) {
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->setSpacing(6);
    row->setContentsMargins(5, 2, 5, 2);
    const std::string& type = field->inputType;
    const bool known = type == kInputSingleText || type == kInputDate || type == kInputTextbox ||
                       type == kInputSingleDropdown || type == kInputMultipleCheckbox;
    // An unknown type gives an empty row and registers no widget, and values then collects nothing
    // for the field.
    if (!known) return row;

    // The order of the keep calls sets each widget's index, which values uses to find it again.
    auto keep = [&field](QWidget* widget, const QString& name) {
        widget->setObjectName(name);
        field->widgetNames << name;
        field->widgets << QPointer<QWidget>(widget);
    };
    if (type == kInputMultipleCheckbox) {
        auto* group = new QGroupBox(field->name, m_content);
        group->setObjectName(QStringLiteral("groupBox_%1").arg(field->name));
        auto* boxes = new QVBoxLayout(group);
        boxes->setObjectName(QStringLiteral("verticalLayout"));
        boxes->setSpacing(6);
        const QStringList choices = field->value.toStringList();
        for (int i = 0; i < choices.size(); ++i) {
            auto* box = new QCheckBox(choices.at(i), group);
            // For a field "Size" with the choices S and M the names are checkBox_Size_0 and
            // checkBox_Size_1.
            keep(box, QStringLiteral("checkBox_%1_%2").arg(field->name).arg(i));
            boxes->addWidget(box);
        }
        row->addWidget(group);
        return row;
    }

    auto* label = new QLabel(field->required ? field->name + QStringLiteral(" *") : field->name, m_content);
    field->labelName = QStringLiteral("label_%1").arg(field->name);
    label->setObjectName(field->labelName);
    label->setFixedWidth(kLabelWidth);
    QWidget* input = nullptr;
    if (type == kInputSingleText) {
        auto* edit = new QLineEdit(initialText(field->value), m_content);
        // The colon is part of the object name, so a lookup by name has to include it.
        keep(edit, QStringLiteral("lineEdit_%1:").arg(field->name));
        input = edit;
    } else if (type == kInputDate) {
        // The choices never convert to a date-time: the edit keeps its own
        // default.
        auto* edit = new QDateTimeEdit(m_content);
        const QDateTime start = field->value.toDateTime();
        if (start.isValid()) edit->setDateTime(start);
        keep(edit, QStringLiteral("dateTimeEdit_%1").arg(field->name));
        input = edit;
    } else if (type == kInputTextbox) {
        auto* edit = new QTextEdit(m_content);
        edit->setPlainText(initialText(field->value));
        edit->setFixedHeight(kTextboxHeight);
        keep(edit, QStringLiteral("textEdit_%1").arg(field->name));
        input = edit;
    } else {
        // This branch takes whatever known let through and no branch above handled. A new type
        // added to known needs its own branch, or it becomes a drop-down.
        auto* combo = new QComboBox(m_content);
        combo->addItems(field->value.toStringList());
        keep(combo, QStringLiteral("comboBox_%1").arg(field->name));
        input = combo;
    }
    input->setMinimumWidth(kInputMinWidth);
    row->addWidget(label);
    row->addWidget(input);
    return row;
}

QList<SMetadataField> MetadataInputWidget::values() {
    QStringList missing;
    for (const SMetadataField& field : m_fields) {
        // Starting empty keeps a second call from adding the same values twice.
        field->values.clear();
        const std::string& type = field->inputType;
        if (type == kInputSingleText) {
            // A text field adds exactly one value, an empty one if its widget is gone. The check
            // below does not trim, so a single space counts as filled in.
            const QString text = widgetAt<QLineEdit>(field, 0) ? widgetAt<QLineEdit>(field, 0)->text() : QString();
            field->values.push_back(text.toStdString());
            if (field->required && text.isEmpty()) missing << field->name;
        } else if (type == kInputDate) {
            // A date edit always holds a date, so this branch has no check for an empty required
            // field.
            if (auto* edit = widgetAt<QDateTimeEdit>(field, 0))
                field->values.push_back(edit->dateTime().toString(Qt::TextDate).toStdString());
        } else if (type == kInputTextbox) {
            const QString text =
                widgetAt<QTextEdit>(field, 0) ? widgetAt<QTextEdit>(field, 0)->toPlainText() : QString();
            field->values.push_back(text.toStdString());
            if (field->required && text.isEmpty()) missing << field->name;
        } else if (type == kInputSingleDropdown) {
            if (auto* combo = widgetAt<QComboBox>(field, 0))
                field->values.push_back(combo->currentText().toStdString());
        } else if (type == kInputMultipleCheckbox) {
            // The count comes from the same list buildRow made the boxes from, so index i is
            // choice i. With S, M and L offered and S and L checked, the values are "S" and "L".
            const int choices = field->value.toStringList().size();
            for (int i = 0; i < choices; ++i) {
                auto* box = widgetAt<QCheckBox>(field, i);
                if (box && box->isChecked()) field->values.push_back(box->text().toStdString());
            }
            if (field->required && field->values.empty()) missing << field->name;
        }
    }
    // Thrown only after the loop, so the message can name all the empty fields at once; the values
    // collected so far stay in the records.
    if (!missing.isEmpty()) {
        // The named array keeps the bytes alive while format reads them through constData.
        const QByteArray names = missing.join(QStringLiteral(", ")).toUtf8();
        throw Tavela::Foundation::AppError(kMissingFieldsCode,
                                           TVLOCAL::format("Missing required fields: %s", names.constData()));
    }
    return m_fields;
}

void MetadataInputWidget::resizeEvent(QResizeEvent* event) {
    if (m_scrollArea) {
        if (m_content) {
            // Room for the vertical scroll bar is kept free whether or not it shows, so the rows
            // need no sideways scrolling on its account: at a width of 500 and a bar of 17 the
            // content gets 500 - 17 - 2 = 481. The height is left as it is, and a longer form
            // scrolls.
            const int width = event->size().width() - m_scrollArea->verticalScrollBar()->sizeHint().width() - 2;
            m_content->resize(width, m_content->height());
        }
        m_scrollArea->resize(event->size());
    }
    QWidget::resizeEvent(event);
}

}  // namespace Coregui

#include "moc_MetadataInputWidget.cpp"
