// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/signalwatcher.h"
#include "module/linksession.h"
#include "panel/vure.h"
#include "widgets/wconnection.h"
#include "widgets/wserialconnection.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    return false;
}

// A local X display (":N") whose server is not there: Qt would abort on it. Empty when there is
// nothing to say (another kind of display, or the server's socket is there).
QString missingXServer()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return {};
    const QString display = qEnvironmentVariable("DISPLAY");
    static const QRegularExpression local(QStringLiteral("^(unix)?:(\\d+)(\\.\\d+)?$"));
    const QRegularExpressionMatch match = local.match(display);
    if (!match.hasMatch() ||
        QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + match.captured(2)))
        return {};
    return display;
}

// Options that Qt's window system takes for itself ("-platform xcb" and the like): not ours to
// refuse before it is up.
bool isWindowSystemOption(const QString& name)
{
    static const QStringList known{QStringLiteral("platform"),
                                   QStringLiteral("platformpluginpath"),
                                   QStringLiteral("platformtheme"),
                                   QStringLiteral("plugin"),
                                   QStringLiteral("qwindowgeometry"),
                                   QStringLiteral("qwindowtitle"),
                                   QStringLiteral("qwindowicon"),
                                   QStringLiteral("reverse"),
                                   QStringLiteral("session"),
                                   QStringLiteral("display"),
                                   QStringLiteral("geometry"),
                                   QStringLiteral("title"),
                                   QStringLiteral("icon"),
                                   QStringLiteral("style"),
                                   QStringLiteral("stylesheet"),
                                   QStringLiteral("widgetcount"),
                                   QStringLiteral("nograb"),
                                   QStringLiteral("dograb"),
                                   QStringLiteral("sync"),
                                   QStringLiteral("qmljsdebugger")};
    return known.contains(name);
}

struct Options
{
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Connect to the module on <name> at start-up "
                                           "(ttyACM0, /dev/serial/by-id/..., a path, or a port "
                                           "server's rfc2217://HOST:PORT or tcp://HOST:PORT)."),
                            QStringLiteral("name")};
    QCommandLineOption resetSettings{QStringLiteral("reset-settings"),
                                     QStringLiteral("Forget the remembered window geometry, "
                                                    "port, baud rate, delay and folders.")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("Write only warnings and errors to standard output, "
                                            "not a diagnostic line for every exchange.")};
    QCommandLineOption open{QStringLiteral("open"),
                            QStringLiteral("Show a saved capture (CSV) in the Capture tab."),
                            QStringLiteral("file")};
    QCommandLineOption baud{QStringLiteral("baud"),
                            QStringLiteral("With --port: a serial line at <rate> bits per second "
                                           "instead of a USB virtual port."),
                            QStringLiteral("rate")};
    QCommandLineOption address{QStringLiteral("address"),
                               QStringLiteral("The module's address on the line (0 to 255, "
                                              "default 1): every frame goes to it."),
                               QStringLiteral("n")};

    explicit Options(QCommandLineParser& parser)
        : help(parser.addHelpOption())
        , version(parser.addVersionOption())
    {
        parser.setApplicationDescription(
            QStringLiteral("Configures and watches a brushless-motor controller module.\n\n"
                           "Exit codes:\n"
                           "  0  the window was closed (also by SIGTERM, SIGHUP or SIGINT)\n"
                           "  1  no display, or the display named cannot be opened\n"
                           "  2  usage error"));
        parser.addOption(port);
        parser.addOption(baud);
        parser.addOption(address);
        parser.addOption(open);
        parser.addOption(resetSettings);
        parser.addOption(quiet);
    }
};

void nameApplication()
{
    // Also where QSettings keeps what the window remembers: ~/.config/vure/vure.conf.
    QCoreApplication::setOrganizationName(QStringLiteral("vure"));
    QCoreApplication::setApplicationName(QStringLiteral("vure"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2 (build %3)")
                                                .arg(vureversion::Major)
                                                .arg(vureversion::Minor)
                                                .arg(vureversion::Build));
}

} // namespace

int main(int argc, char* argv[])
{
    {
        // --help and --version are answered before any window system is needed, so that they
        // work on a machine without a display.
        QCoreApplication early(argc, argv);
        nameApplication();
        QCommandLineParser parser;
        const Options options(parser);
        // Options of the window system are not known yet; they are checked once it is up.
        if (parser.parse(QCoreApplication::arguments())) {
            if (parser.isSet(options.help)) {
                std::fputs(qPrintable(parser.helpText()), stdout);
                return 0;
            }
            if (parser.isSet(options.version)) {
                std::printf("vure %s\n", qPrintable(QCoreApplication::applicationVersion()));
                return 0;
            }
        } else {
            // A usage error is one whatever the display: said before any is needed, unless an
            // option of the window system's own ("-platform xcb") is among the arguments.
            const QStringList arguments = QCoreApplication::arguments().mid(1);
            const bool windowSystemOption =
                std::any_of(arguments.begin(), arguments.end(), [](const QString& argument) {
                    return argument.startsWith(QLatin1Char('-')) &&
                           isWindowSystemOption(
                               argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1));
                });
            if (!windowSystemOption) {
                std::fprintf(stderr, "vure: %s\nTry 'vure --help'.\n",
                             qPrintable(parser.errorText()));
                return 2;
            }
        }
    }
    if (!hasDisplay()) {
        std::fprintf(stderr, "vure: needs a display: set DISPLAY or WAYLAND_DISPLAY "
                             "(or QT_QPA_PLATFORM=offscreen to run without one)\n");
        return 1;
    }
    if (const QString display = missingXServer(); !display.isEmpty()) {
        std::fprintf(stderr, "vure: cannot open the display %s: no X server is running there\n",
                     qPrintable(display));
        return 1;
    }

    QApplication app(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    const Options options(parser);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "vure: %s\nTry 'vure --help'.\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(options.help))
        parser.showHelp(0);
    int baudrate = 0;
    if (parser.isSet(options.baud)) {
        bool ok = false;
        baudrate = parser.value(options.baud).toInt(&ok);
        if (!ok || baudrate <= 0 || !parser.isSet(options.port)) {
            std::fprintf(stderr, "vure: --baud needs a positive rate and --port\n");
            return 2;
        }
    }
    int address = -1;
    if (parser.isSet(options.address)) {
        bool ok = false;
        address = parser.value(options.address).toInt(&ok);
        if (!ok || address < 0 || address > 255) {
            std::fprintf(stderr, "vure: --address needs a module address from 0 to 255\n");
            return 2;
        }
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "vure: unexpected argument: %s\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    const QString portName = parser.value(options.port);
    // Started from the desktop menu, standard output goes to the session's log: a line per
    // exchange there is kilobytes a second that nobody reads.
    if (parser.isSet(options.quiet))
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));

    QApplication::setDesktopFileName(QStringLiteral("io.github.vure.foc"));
    QIcon icon = QIcon::fromTheme(QStringLiteral("io.github.vure.foc"));
    if (icon.isNull())
        for (int size : {16, 32, 64, 256})
            icon.addFile(QStringLiteral(":/icons/vure-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    if (parser.isSet(options.resetSettings))
        QSettings().clear();
    auto* window = new MainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(800, 500);
    // Taller where the screen has room, so that all three charts show at a readable height.
    if (const QScreen* screen = window->screen()) {
        const int room = screen->availableGeometry().height() - 40;
        window->resize(800, qBound(500, window->fullSize().height(), qMax(500, room)));
    }
    window->restoreSettings();
    window->show();

    // A stop signal closes the window as the user would, without questions nobody may be there
    // to answer; the port is released on the way.
    SignalWatcher stopSignals;
    QObject::connect(&stopSignals, &SignalWatcher::stopRequested, window,
                     &MainWindow::closeUnattended);

    if (parser.isSet(options.open)) {
        const QString capture = parser.value(options.open);
        QTimer::singleShot(0, window,
                           [window, capture] { window->centralPanel()->openCapture(capture); });
    }
    if (address >= 0) {
        window->centralPanel()->linkSession()->setModule(std::uint8_t(address));
        window->centralPanel()->serialConnection()->showModule(address);
    }
    if (!portName.isEmpty()) {
        // After the window is up, as if the user had chosen the port and pressed Connect.
        QTimer::singleShot(0, window, [window, portName, baudrate] {
            VURE* vure = window->centralPanel();
            if (baudrate > 0)
                vure->serialConnection()->connectToPort(portName, baudrate);
            else
                vure->usbConnection()->connectToPort(portName);
        });
    }
    return app.exec();
}
