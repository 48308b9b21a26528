// The pieces every preference pane's form is built from: the content area
// with its margins, a section (a title group with its title label above the
// section's content) and named widgets, so that style sheets, tests and the
// accessibility tools find them by their object names.
//
// Thread rule: GUI thread only.
#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace Coregui {

// The margins of a pane's content layout: left, top, right, bottom.
constexpr int kPaneMarginLeft = 12, kPaneMarginTop = 20, kPaneMarginRight = 12, kPaneMarginBottom = 12;

template <class W>
W* named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A section of a pane: `group` holds the title group (with the title label)
// and below it the section's content layout.
struct PaneSection {
    QWidget* group = nullptr;
    QWidget* titleGroup = nullptr;
    QLabel* title = nullptr;
    QVBoxLayout* content = nullptr;
};

// Makes the section under `parent` and adds it to `into`. The title is a
// QLabel subclass T of the program's widget set.
template <class T>
PaneSection makeSection(QWidget* parent, QBoxLayout* into, const char* groupName, const char* titleGroupName,
                        const char* titleName, const QString& titleText) {
    PaneSection section;
    section.group = named(new QWidget(parent), groupName);
    auto* outer = new QVBoxLayout(section.group);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    section.titleGroup = named(new QWidget(section.group), titleGroupName);
    auto* titleLayout = new QHBoxLayout(section.titleGroup);
    titleLayout->setContentsMargins(4, 2, 4, 2);
    section.title = named(new T(section.titleGroup), titleName);
    section.title->setText(titleText);
    titleLayout->addWidget(section.title);
    outer->addWidget(section.titleGroup);
    section.content = new QVBoxLayout();
    section.content->setContentsMargins(12, 0, 0, 0);
    outer->addLayout(section.content);
    into->addWidget(section.group);
    return section;
}

// A horizontal line of widgets followed by a stretch.
inline QHBoxLayout* row(QBoxLayout* into, std::initializer_list<QWidget*> widgets) {
    auto* line = new QHBoxLayout();
    for (QWidget* w : widgets) line->addWidget(w);
    line->addStretch();
    into->addLayout(line);
    return line;
}

// The keyboard focus moves through the widgets in this order.
inline void chainTabOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* w : widgets) {
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

}  // namespace Coregui
