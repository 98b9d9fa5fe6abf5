/*
 * Makes a plain label, sized 495 by 324, as the main window.
 */
#include <QLabel>
#include <QWidget>

namespace mirelo {

QWidget *createMainWindow()
{
    auto *label = new QLabel(QStringLiteral("Mirelo"));
    label->resize(495, 324);
    return label;
}

} // namespace mirelo
