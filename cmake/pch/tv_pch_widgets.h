// Precompiled for targets that use Qt Widgets: the window classes the
// desktop program's dialogs and tray are made of.
#pragma once

#include "tv_pch_qt.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
