// A dialog's or page's control by its resource id (the object name the
// window code gives each control), or null.
#pragma once

#include <QString>
#include <QWidget>

namespace exttest {

template <class W>
W* control(QWidget* parent, int id) {
    return parent->findChild<W*>(QString::number(id));
}

}  // namespace exttest
