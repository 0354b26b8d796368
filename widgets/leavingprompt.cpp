// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/leavingprompt.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The "LeavingPrompt" context lets the strings of these free functions be translated as the
// class's own.
QString tr(const char* text)
{
    return QCoreApplication::translate("LeavingPrompt", text);
}

// The first button acts, the second leaves things as they are, the third cancels.
template <typename Choice>
Choice ask(QMessageBox& box, const QString& act, Choice acted, const QString& leave)
{
    // The roles only place the buttons in the platform's order. Which choice was made is found by
    // comparing clickedButton with these two pointers, not from what exec returns.
    QPushButton* acting = box.addButton(act, QMessageBox::AcceptRole);
    QPushButton* leaving = box.addButton(leave, QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    // Enter picks the acting button.
    box.setDefaultButton(acting);
    box.exec();
    // Any button other than the two added ones, Cancel included, gives Choice::Cancel.
    return box.clickedButton() == acting    ? acted
           : box.clickedButton() == leaving ? Choice::Leave
                                            : Choice::Cancel;
}

} // namespace

LeavingPrompt::MotorChoice LeavingPrompt::askMotor(QWidget* parent)
{
    QMessageBox box(QMessageBox::Warning, tr("The motor may be turning"),
                    tr("A target velocity or current other than 0 is set on the module: "
                       "the motor may be turning."),
                    QMessageBox::NoButton, parent);
    return ask(box, tr("Stop the motor"), MotorChoice::Stop, tr("Leave it running"));
}

LeavingPrompt::UnstoredChoice LeavingPrompt::askUnstored(QWidget* parent,
                                                         const QStringList& changes)
{
    // The count picks the wording: one change reads "1 change … is", three read "3 changes … are".
    QMessageBox box(QMessageBox::Question, tr("Changes not stored"),
                    changes.size() == 1
                        ? tr("1 change written to the module is not stored on it and is "
                             "lost when the module is switched off.")
                        : tr("%1 changes written to the module are not stored on it and "
                             "are lost when the module is switched off.")
                              .arg(changes.size()),
                    QMessageBox::NoButton, parent);
    // Each change stands on its own line in the box's details.
    box.setDetailedText(changes.join(QLatin1Char('\n')));
    return ask(box, tr("Store on the module"), UnstoredChoice::Store, tr("Leave unstored"));
}
