// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/messagesdialog.h"

#include "link/messagelog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

MessagesDialog::MessagesDialog(MessageLog* log, QWidget* parent)
    : QDialog(parent)
    , lines(new QPlainTextEdit)
{
    setWindowTitle(tr("Messages"));
    lines->setObjectName(QStringLiteral("pteMessages"));
    lines->setAccessibleName(tr("Messages"));
    lines->setReadOnly(true);
    lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    lines->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The view keeps at most as many lines as the log holds, dropping the oldest first as new ones
    // arrive.
    lines->setMaximumBlockCount(MessageLog::Capacity);
    lines->setPlainText(log->text());
    // Starts scrolled to the end, where the newest entries are.
    lines->verticalScrollBar()->setValue(lines->verticalScrollBar()->maximum());
    // The view is the context object, so appending stops when the dialog and its view are
    // destroyed. Each new entry is added as the line the entry formats.
    connect(log, &MessageLog::appended, lines,
            [this](const MessageLog::Entry& entry) { lines->appendPlainText(entry.line()); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QPushButton* copy = buttons->addButton(tr("Copy all"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("btnCopyAll"));
    connect(copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(lines->toPlainText()); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lines);
    layout->addWidget(buttons);
    // A starting size only; the user may resize the dialog.
    resize(760, 360);
}
