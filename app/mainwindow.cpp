// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"

#include "app/messagesdialog.h"
#include "link/messagehandler.h"
#include "link/messagelog.h"
#include "panel/moduleswitch.h"
#include "panel/vure.h"
#include "widgets/elidedlabel.h"
#include "widgets/wcapture.h"
#include "widgets/wtracecontroller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStatusBar>

// Builds the panel before the menus, because createMenus connects actions to vure and to its
// sub-objects. The status bar holds a stretching message label on the left. On the right sit the
// unstored-changes label and then the link label; permanent widgets appear in the order they are
// added. The constructor then wires the panel's three message signals. Last, it installs an
// application-wide filter that lets any key or click in this window end an alert.
MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
{
    setWindowTitle(QStringLiteral("ORBI-VURE-FOC"));
    vure = new VURE;
    setCentralWidget(vure);
    createMenus();

    // Every status message and warning of the session, to read again under View.
    log = new MessageLog(this);
    // The lambda captures the log pointer by value rather than this. The destructor replaces the
    // sink with an empty one.
    setMessageSink([log = log](const QString& text) { log->append(text); });

    messageLabel = new ElidedLabel;
    messageLabel->setObjectName(QStringLiteral("lblMessage"));
    messageLabel->setContentsMargins(6, 0, 6, 0);
    // Stretch 1 gives the message label all the width the permanent widgets leave, so its text is
    // cut only when that room runs out.
    statusBar()->addWidget(messageLabel, 1);
    linkLabel = new ElidedLabel;
    // Seeded with the panel's current state, since linkStateChanged only reports later changes.
    linkLabel->setText(vure->linkState());
    linkLabel->setObjectName(QStringLiteral("lblLinkState"));
    linkLabel->setContentsMargins(6, 0, 6, 0);
    linkLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    unstoredLabel = new QLabel;
    unstoredLabel->setObjectName(QStringLiteral("lblUnstored"));
    unstoredLabel->setStyleSheet(QStringLiteral("color: #a04000; font-weight: bold;"));
    unstoredLabel->setContentsMargins(6, 0, 6, 0);
    // Stays hidden until unstoredChanged reports a positive count.
    unstoredLabel->hide();
    statusBar()->addPermanentWidget(unstoredLabel);
    // The label is the context object, so the connection ends with it. A count of 1 gives the
    // singular text and 3 gives "3 changes not stored on the module". The tooltip lists the names
    // one per line, and a count of 0 hides the label again.
    connect(vure, &VURE::unstoredChanged, unstoredLabel,
            [this](int count, const QStringList& names) {
                unstoredLabel->setText(count == 1
                                           ? tr("1 change not stored on the module")
                                           : tr("%1 changes not stored on the module").arg(count));
                unstoredLabel->setToolTip(names.join(QLatin1Char('\n')));
                unstoredLabel->setVisible(count > 0);
            });
    // Added after unstoredLabel, so the link state sits at the far right of the bar.
    statusBar()->addPermanentWidget(linkLabel);
    // A new state of the link supersedes what was said before it (the two would not fit side by
    // side in a narrow window); results said after it stay until the next one, so that none is
    // missed. A text too long for the room is cut with "…" and whole in its tooltip.
    // An alert stays until the user acts (a key or a click in the window): what the window says
    // after it (a reconnection, say) is only logged meanwhile.
    connect(vure, &VURE::linkStateChanged, this, [this](const QString& text) {
        // The link label is updated even while an alert is up; only the message label is held back
        // by alertShown. Every state goes to the log either way.
        linkLabel->setText(text);
        if (!alertShown)
            messageLabel->setText(QString());
        log->append(text);
    });
    connect(vure, &VURE::notice, this, [this](const QString& text) {
        // A notice replaces the last message unless an alert holds the label. Held or not, it is
        // logged.
        if (!alertShown)
            messageLabel->setText(text);
        log->append(text);
    });
    connect(vure, &VURE::alert, this, [this](const QString& text) {
        // A second alert replaces the first. Both set the flag again, so the new text also waits
        // for the user.
        alertShown = true;
        messageLabel->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold;"));
        messageLabel->setText(text);
        log->append(text);
    });
    // An application-wide filter sees each widget's events before the widget does, so a click on
    // any child of this window counts.
    qApp->installEventFilter(this);
}

// Never consumes an event; it only lowers the alert flag and drops the red style. Only targets
// whose window() is this one count. A dialog such as Messages or a message box is its own window,
// so keys and clicks there leave the alert standing.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (alertShown &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress ||
         // A key that is a shortcut (Esc: Stop motor) never arrives as a key press.
         event->type() == QEvent::ShortcutOverride)) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            // Seen: the next message may take its place.
            alertShown = false;
            // The alert's text stays visible, now in the normal style, until the next notice or
            // link state replaces it.
            messageLabel->setStyleSheet(QString());
        }
    }
    // The base result is passed on, so the key or click still reaches its target.
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::isAlertShown() const
{
    return alertShown;
}

// Reads the keys that saveSettings writes. Missing geometry or delay keys leave the current
// values. A missing port proposes nothing. Missing splitter or folder keys reach the panel as
// empty values.
void MainWindow::restoreSettings()
{
    QSettings settings;
    if (settings.contains(QStringLiteral("window/geometry")))
        restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
    const QString port = settings.value(QStringLiteral("link/port")).toString();
    // A stored port without a baud key passes toInt()'s 0 as the rate.
    if (!port.isEmpty())
        vure->proposePort(port, settings.value(QStringLiteral("link/baud")).toInt());
    vure->restoreSplitterState(Qt::Horizontal,
                               settings.value(QStringLiteral("window/splitterWide")).toByteArray());
    vure->restoreSplitterState(
        Qt::Vertical, settings.value(QStringLiteral("window/splitterNarrow")).toByteArray());
    if (settings.contains(QStringLiteral("trace/delay")))
        vure->tracing()->setDelay(settings.value(QStringLiteral("trace/delay")).toInt());
    vure->setFolders(settings.value(QStringLiteral("files/exportFolder")).toString(),
                     settings.value(QStringLiteral("files/importFolder")).toString());
    vure->capturePanel()->setCaptureFolder(
        settings.value(QStringLiteral("capture/folder")).toString());
}

// Port and rate are written only when a port was used this run; otherwise the ones stored by an
// earlier run are kept.
void MainWindow::saveSettings() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/splitterWide"), vure->splitterState(Qt::Horizontal));
    settings.setValue(QStringLiteral("window/splitterNarrow"), vure->splitterState(Qt::Vertical));
    if (!vure->lastPort().isEmpty()) {
        settings.setValue(QStringLiteral("link/port"), vure->lastPort());
        settings.setValue(QStringLiteral("link/baud"), vure->lastBaudRate());
    }
    settings.setValue(QStringLiteral("trace/delay"), vure->tracing()->delay());
    settings.setValue(QStringLiteral("files/exportFolder"), vure->exportFolder());
    settings.setValue(QStringLiteral("files/importFolder"), vure->importFolder());
    settings.setValue(QStringLiteral("capture/folder"), vure->capturePanel()->captureFolder());
}

// An unattended close asks nothing and stops the motor first. Otherwise confirmLeaving decides,
// and a refusal ignores the event: the window stays open and nothing is saved.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (unattended) {
        vure->stopMotorUnattended();
    } else if (!vure->confirmLeaving()) {
        event->ignore();
        return;
    }
    saveSettings();
    QMainWindow::closeEvent(event);
}

QString MainWindow::linkStateShown() const
{
    return linkLabel->text();
}

QString MainWindow::messageShown() const
{
    return messageLabel->text();
}

MainWindow::~MainWindow()
{
    // Leaves an empty sink behind, so messages sent after the window is gone no longer reach its
    // log.
    setMessageSink({});
}

void MainWindow::createMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // The File actions connect straight to slots of the panel or its module switch; only Open
    // capture asks for a file here.
    connect(file->addAction(tr("Export settings to *.ini")), &QAction::triggered, vure,
            &VURE::exportSettings);
    connect(file->addAction(tr("Import settings from *.ini")), &QAction::triggered, vure,
            &VURE::importSettings);
    connect(file->addAction(tr("Compare settings with *.ini…")), &QAction::triggered, vure,
            &VURE::compareSettings);
    connect(file->addAction(tr("Compare modules with *.ini…")), &QAction::triggered,
            vure->modules(), &ModuleSwitch::compareModulesWithFile);
    file->addSeparator();
    connect(file->addAction(tr("Export settings to ZEVA")), &QAction::triggered, vure,
            &VURE::exportSettingsToZEVA);
    file->addSeparator();
    connect(file->addAction(tr("Store actual values")), &QAction::triggered, vure,
            &VURE::storeActualValues);
    connect(file->addAction(tr("Restore actual values")), &QAction::triggered, vure,
            &VURE::restoreActualValues);
    file->addSeparator();
    connect(file->addAction(tr("Open capture…")), &QAction::triggered, this, [this] {
        // The dialog starts in the capture panel's folder. Cancelling returns an empty path, and
        // nothing is opened.
        const QString path = QFileDialog::getOpenFileName(this, tr("Open capture"),
                                                          vure->capturePanel()->captureFolder(),
                                                          tr("CSV files (*.csv)"));
        if (!path.isEmpty())
            vure->openCapture(path);
    });
    file->addSeparator();
    connect(file->addAction(tr("Exit")), &QAction::triggered, this, &MainWindow::exitProgram);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    QAction* messages = view->addAction(tr("&Messages…"));
    // Ctrl+M opens or raises the Messages window from anywhere in the main window.
    messages->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(messages, &QAction::triggered, this, &MainWindow::showMessages);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    connect(help->addAction(tr("&About")), &QAction::triggered, this, &MainWindow::showVersionInfo);
    connect(help->addAction(tr("&Keyboard shortcuts")), &QAction::triggered, this,
            &MainWindow::showShortcuts);
}

QString MainWindow::versionText()
{
    // With Major 2, Minor 5 and Build 117 this gives "ORBI-VURE", then "Version:  \t2.5", then
    // "Build-ID: \t117".
    return QStringLiteral("ORBI-VURE\n") + QStringLiteral("Version:  \t") +
           QString::number(VersionMajor) + QLatin1Char('.') + QString::number(VersionMinor) +
           QLatin1Char('\n') + QStringLiteral("Build-ID: \t") + QString::number(BuildNumber);
}

QSize MainWindow::fullSize() const
{
    // The width is fixed at 800. The height is the menu bar's and status bar's size hints plus the
    // height the panel reports for all of its charts.
    return QSize(800, menuBar()->sizeHint().height() + vure->fullHeight() +
                          statusBar()->sizeHint().height());
}

void MainWindow::closeUnattended()
{
    // The flag must be set before close(), so that closeEvent takes the branch that asks nothing.
    unattended = true;
    close();
}

void MainWindow::exitProgram()
{
    // Goes through close(), so the same confirmation and settings save apply as for the window's
    // own close button.
    close();
}

QString MainWindow::shortcutsText() const
{
    QStringList lines;
    // The tooltip is cut before its first " (", so "Zoom in (Ctrl++)" gives "Zoom in". An action
    // without a shortcut leaves the key column empty before the tab.
    for (const QAction* action : vure->chartActions())
        lines << QStringLiteral("%1\t%2").arg(action->shortcut().toString(QKeySequence::NativeText),
                                              action->toolTip().section(QLatin1String(" ("), 0, 0));
    return lines.join(QLatin1Char('\n'));
}

void MainWindow::showShortcuts()
{
    // A modal box; exec() returns when it is closed.
    QMessageBox box(QMessageBox::NoIcon, tr("Keyboard shortcuts"), shortcutsText(),
                    QMessageBox::Close, this);
    box.exec();
}

void MainWindow::showMessages()
{
    // One window of messages, kept up to date, brought back to the front when asked again.
    auto* dialog = findChild<MessagesDialog*>();
    if (!dialog) {
        dialog = new MessagesDialog(log, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWindow::showVersionInfo()
{
    const QString title = QStringLiteral("About this Version...");
    // Built without a parent, so the box is not tied to the main window.
    QMessageBox box(QMessageBox::Information, title, versionText(), QMessageBox::Ok);
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // The box sizes itself to its text, narrower than the title it carries: a spacer as wide as
    // the title (with room for the window's buttons) keeps the title whole.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(box.fontMetrics().horizontalAdvance(title) + 160, 0,
                                      QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}
