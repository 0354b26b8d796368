// SPDX-License-Identifier: GPL-3.0-or-later
// vure-bench: measurements of the tool's hot paths, one subcommand each.
#include "bench/capturebenchmark.h"
#include "bench/linkbenchmark.h"
#include "bench/pollbenchmark.h"
#include "bench/recordbenchmark.h"
#include "bench/storebenchmark.h"
#include "bench/tunebenchmark.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void discardMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int main(int argc, char** argv)
{
    // Painting needs the window system's libraries: those measurements are a program of its own,
    // so that this one, like the tool's other command-line programs, links Qt Core only.
    if (argc >= 2 && (std::strcmp(argv[1], "paint") == 0 || std::strcmp(argv[1], "plot") == 0)) {
        std::string painter = argv[0];
        const auto slash = painter.rfind('/');
        painter = (slash == std::string::npos ? std::string() : painter.substr(0, slash + 1)) +
                  "vure-bench-paint";
        argv[0] = const_cast<char*>(painter.c_str());
        ::execv(painter.c_str(), argv);
        std::fprintf(stderr, "vure-bench: cannot run %s: %s\n", painter.c_str(),
                     std::strerror(errno));
        return 1;
    }
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const QString command = arguments.isEmpty() ? QString() : arguments.takeFirst();
    // Nobody reads the diagnostic lines here: they are not even composed, as in vure-cli.
    qInstallMessageHandler(discardMessages);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    if (command == QLatin1String("link"))
        return LinkBenchmark::run(arguments);
    if (command == QLatin1String("capture"))
        return CaptureBenchmark::run(arguments);
    if (command == QLatin1String("record"))
        return RecordBenchmark::run(arguments);
    if (command == QLatin1String("poll"))
        return PollBenchmark::run(arguments);
    if (command == QLatin1String("store"))
        return StoreBenchmark::run(arguments);
    if (command == QLatin1String("tune"))
        return TuneBenchmark::run(arguments);
    std::fprintf(stderr,
                 "usage: vure-bench link [EXCHANGES [BLIND_EXCHANGES]] [LINE] [--port NAME]\n"
                 "       vure-bench paint [PAINTS]\n"
                 "       vure-bench plot [REDRAWS]\n"
                 "       vure-bench poll [TICKS]\n"
                 "       vure-bench store [RUNS] [LINE]\n"
                 "       vure-bench capture [SECONDS] [LINE]\n"
                 "       vure-bench record [SECONDS] [LINE]\n"
                 "       vure-bench tune\n"
                 "LINE: --baud N, --usb-frame-ms F, --latency-ms L (line timing of the "
                 "virtual module)\n");
    return 2;
}
