// The template half of the form loading of MyWizardPage.h.
#pragma once

#include <QWidget>

#include "model/Exceptions.h"

namespace Coregui {

template <class T>
T* requireControl(QWidget* form, const char* name) {
    T* control = form ? form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    // A form without the control the page drives is a build fault, never
    // something to carry on with.
    if (!control)
        throw Core::InternalException(2, QStringLiteral("The form %1 has no control %2.")
                                             .arg(form ? form->objectName() : QString(), QLatin1String(name)));
    return control;
}

}  // namespace Coregui
