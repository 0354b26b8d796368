// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/addresslist.h"
#include "link/serialusbcommandhandler.h"
#include "link/serialusbdevice.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

// Several modules on one line (1, 3 and 7): each frame carries the chosen address, a reply
// from another module is never taken, a scan finds them, and one command goes to several.
class TestMultiDrop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addressLists_data();
    void addressLists();
    void scanFindsEveryModule();
    void framesCarryTheChosenAddress();
    void replyFromAnotherModuleIsNotTaken();
    void importToSeveralReportsEachModule();
    void diffOfSeveralIsOneDocument();
    void guardStopsTheModuleItWasAddressedTo();
    void captureInterleavesTheModules();

private:
    std::tuple<int, QString, QString> cli(const QStringList& arguments, int ms = 30000) const
    {
        QProcess process;
        process.start(qEnvironmentVariable("VURE_CLI"), QStringList{"--port", port()} + arguments);
        process.waitForFinished(ms);
        return std::make_tuple(process.exitCode(),
                               QString::fromUtf8(process.readAllStandardOutput()),
                               QString::fromUtf8(process.readAllStandardError()));
    }
    QString port() const { return QString::fromStdString(server->devicePath()); }
    int value(int address, int type) const
    {
        return server->moduleAt(std::uint8_t(address))->parameter(0, type);
    }

    std::unique_ptr<VirtualModuleServer> server;
    std::unique_ptr<MessageCapture> messages;
};

void TestMultiDrop::init()
{
    messages = std::make_unique<MessageCapture>();
    server = std::make_unique<VirtualModuleServer>();
    server->setAddresses({1, 3, 7});
    QVERIFY(server->start());
}

void TestMultiDrop::cleanup()
{
    server.reset();
    messages.reset();
}

void TestMultiDrop::addressLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("addresses"); // empty: refused
    QTest::newRow("one") << "3" << QList<int>{3};
    QTest::newRow("a list, each once") << "1,3,7,3" << QList<int>{1, 3, 7};
    QTest::newRow("a range and more") << "1-3,7" << QList<int>{1, 2, 3, 7};
    QTest::newRow("the ends") << "0,255" << QList<int>{0, 255};
    QTest::newRow("beyond a byte") << "256" << QList<int>{};
    QTest::newRow("backwards") << "8-1" << QList<int>{};
    QTest::newRow("not a number") << "1,x" << QList<int>{};
    QTest::newRow("empty part") << "1,,3" << QList<int>{};
}

void TestMultiDrop::addressLists()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, addresses);
    QString problem;
    const auto parsed = AddressList::parse(text, &problem);
    QCOMPARE(bool(parsed), !addresses.isEmpty());
    if (!parsed) {
        QVERIFY(problem.contains("not a module address"));
        return;
    }
    QCOMPARE(QList<int>(parsed->begin(), parsed->end()), addresses);
}

void TestMultiDrop::scanFindsEveryModule()
{
    auto [code, out, err] = cli({"scan"});
    QCOMPARE(code, 0);
    QCOMPARE(out, QString("address 1\naddress 3\naddress 7\n"));
    QVERIFY2(err.contains("found 3 modules: 1, 3, 7"), qPrintable(err));
    // Every address from 1 to 255 was asked, first in order; what came after that asked again
    // (the last address, one where something garbled came on a busy host) is one of them.
    QList<int> asked;
    for (const auto& frame : server->receivedFrames()) {
        QVERIFY(frame[0] >= 1);
        if (!asked.contains(frame[0]))
            asked << frame[0];
    }
    QList<int> everyAddress;
    for (int address = 1; address <= 255; ++address)
        everyAddress << address;
    QCOMPARE(asked, everyAddress);

    std::tie(code, out, err) = cli({"scan", "--addresses", "2,4-6", "--json"});
    QCOMPARE(code, 1);
    QCOMPARE(out.trimmed(), QString("{\"modules\":[]}"));

    // Each address is waited for a bounded time: on a busy host a reply can come after it, and
    // the module is then not found at that rate. Asked again, up to three times.
    const QString bothRates("address 7 baud 9600\naddress 7 baud 115200\n");
    for (int attempt = 0; attempt < 3 && out != bothRates; ++attempt)
        std::tie(code, out, err) = cli({"scan", "--addresses", "5-8", "--bauds", "9600,115200"});
    QCOMPARE(code, 0);
    QCOMPARE(out, bothRates);
}

void TestMultiDrop::framesCarryTheChosenAddress()
{
    server->moduleAt(3)->handle(zeva::assemble(3, 5, 4, 0, 3333));
    server->clearReceivedFrames();
    auto [code, out, err] = cli({"--address", "3", "get", "4"});
    QCOMPARE(code, 0);
    QCOMPARE(out, QString("4 3333\n"));
    QVERIFY(!server->receivedFrames().empty());
    for (const auto& frame : server->receivedFrames())
        QCOMPARE(int(frame[0]), 3);

    // Each module its own value, on a line naming it.
    server->moduleAt(7)->handle(zeva::assemble(7, 5, 4, 0, 7777));
    std::tie(code, out, err) = cli({"--address", "1,3,7", "get", "4"});
    QCOMPARE(code, 0);
    QCOMPARE(out, QString("module 1: 4 %1\nmodule 1: done\nmodule 3: 4 3333\nmodule 3: done\n"
                          "module 7: 4 7777\nmodule 7: done\n")
                      .arg(value(1, 4)));

    // No module at 5: nobody answers, and that module alone fails.
    std::tie(code, out, err) = cli({"--address", "3,5", "set", "4", "1500"});
    QCOMPARE(code, 1);
    QCOMPARE(out, QString("module 3: 4 1500\nmodule 3: done\nmodule 5: failed\n"));
    QVERIFY2(err.contains("vure-cli: module 5: no answer writing 4"), qPrintable(err));
    QCOMPARE(value(3, 4), 1500);

    // A command that moves one motor is not sent to several.
    std::tie(code, out, err) = cli({"--address", "1,3", "step", "velocity", "--to", "100"});
    QCOMPARE(code, 2);
}

void TestMultiDrop::replyFromAnotherModuleIsNotTaken()
{
    // The module at 1 answers, but its replies name module 9: never a value for module 1.
    VirtualModuleServer::Faults faults;
    faults.answerAs = 9;
    faults.onlyAt = 1;
    server->setFaults(faults);
    auto [code, out, err] = cli({"--address", "1", "get", "4"});
    QCOMPARE(code, 1);
    QCOMPARE(out, QString());
    QVERIFY2(err.contains("the answer came from module 9"), qPrintable(err));

    // In-process too: the handler's failure says whose answer it was.
    SerialUSBCommandHandler handler;
    handler.setDevice(new SerialUSBDevice(port()));
    handler.open();
    handler.setModuleAddress(1);
    const ExchangeResult foreign = handler.exchange(zeva::CommandGet, 4, 0, 0);
    QVERIFY(!foreign.isAnswered());
    QCOMPARE(foreign.failureText(), QString("the answer came from module 9"));
    handler.setModuleAddress(3);
    QVERIFY(handler.exchange(zeva::CommandGet, 4, 0, 0).isAnswered());
}

void TestMultiDrop::importToSeveralReportsEachModule()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    server->moduleAt(1)->handle(zeva::assemble(1, 5, 4, 0, 1111));
    server->moduleAt(1)->handle(zeva::assemble(1, 5, 6, 0, 1555));
    auto [code, out, err] = cli({"--address", "1", "export-ini", file});
    QCOMPARE(code, 0);
    // Module 3 refuses to take MaxRampVelocity (4); the others take everything.
    VirtualModuleServer::Faults refuse;
    refuse.refuseStatus = 4;
    refuse.refuseType = 4;
    refuse.onlyAt = 3;
    server->setFaults(refuse);
    std::tie(code, out, err) = cli({"--address", "3,7", "import-ini", file});
    QCOMPARE(code, 1);
    QVERIFY2(out.contains("module 3: failed\n") && out.contains("module 7: done\n"),
             qPrintable(out));
    QVERIFY2(err.contains("module 3: ") && !err.contains("module 7: "), qPrintable(err));
    QCOMPARE(value(7, 4), 1111);
    QCOMPARE(value(7, 6), 1555);
    QCOMPARE(value(3, 6), 1555);
    QVERIFY(value(3, 4) != 1111);

    // With the fault gone, all three take the file and it reads back.
    server->setFaults({});
    std::tie(code, out, err) = cli({"--address", "1,3,7", "import-ini", file});
    QCOMPARE(code, 0);
    for (int address : {1, 3, 7})
        QCOMPARE(value(address, 4), 1111);
    std::tie(code, out, err) = cli({"--address", "1-3,7", "export-ini", "--output-dir", dir.path(),
                                    "--stop-on-first-failure"});
    QCOMPARE(code, 1);
    QVERIFY(QFile::exists(dir.filePath("module-1.ini")));
    QVERIFY(!QFile::exists(dir.filePath("module-2.ini")));
    QVERIFY2(!out.contains("module 3"), qPrintable(out)); // ended at the first failure
}

void TestMultiDrop::diffOfSeveralIsOneDocument()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("one.ini");
    auto [code, out, err] = cli({"--address", "1", "export-ini", file});
    QCOMPARE(code, 0);
    server->moduleAt(3)->handle(zeva::assemble(3, 5, 4, 0, 3333));
    server->moduleAt(7)->handle(zeva::assemble(7, 5, 6, 0, 777));
    std::tie(code, out, err) = cli({"--address", "1,3,7", "diff", file, "--json"});
    QCOMPARE(code, 1);
    const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8());
    QVERIFY2(document.isObject(), qPrintable(out));
    const QJsonArray modules = document.object().value("modules").toArray();
    QCOMPARE(modules.size(), 3);
    QStringList outcomes;
    for (const auto& entry : modules)
        outcomes << QString("%1:%2:%3")
                        .arg(entry.toObject().value("address").toInt())
                        .arg(entry.toObject().value("outcome").toString())
                        .arg(entry.toObject().value("differences").toArray().size());
    QCOMPARE(outcomes, (QStringList{"1:equal:0", "3:differs:1", "7:differs:1"}));
    const QJsonObject difference =
        modules[1].toObject().value("differences").toArray().first().toObject();
    QCOMPARE(difference.value("module").toInt(), 3333);
    QCOMPARE(difference.value("file").toInt(), value(1, 4));
}

void TestMultiDrop::guardStopsTheModuleItWasAddressedTo()
{
    // vure-cli killed while module 3's motor turns: the guard stops module 3, and only it.
    VirtualModuleServer::Faults slow;
    slow.delayMs = 30;
    server->setFaults(slow);
    QTemporaryDir dir;
    const QString script = dir.filePath("long.zev");
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("SAP 2, 0, 1500\n");
    for (int i = 0; i < 200; ++i)
        file.write("SAP 4, 0, 2000\n");
    file.close();
    QProcess process;
    process.start(qEnvironmentVariable("VURE_CLI"),
                  {"--stop-on-exit", "--port", port(), "--address", "3", "run-script", script});
    QVERIFY(process.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(value(3, 2), 1500, 10000);
    QTest::qWait(100);
    process.kill();
    process.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(value(3, 2), 0, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(value(3, 155), 0, 3000);
    for (const auto& frame : server->receivedFrames())
        QCOMPARE(int(frame[0]), 3);
}

void TestMultiDrop::captureInterleavesTheModules()
{
    // A column per module and value, each value with the time its own reply arrived.
    server->moduleAt(1)->handle(zeva::assemble(1, 5, 4, 0, 1111));
    server->moduleAt(7)->handle(zeva::assemble(7, 5, 4, 0, 7777));
    server->clearReceivedFrames();
    auto [code, out, err] = cli({"--address", "1,7", "capture", "--types",
                                 "MaxRampVelocity,ActualVelocity", "--count", "5"});
    QCOMPARE(code, 0);
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.first(),
             QString("t_ms,MaxRampVelocity_m1,MaxRampVelocity_m1_t_ms,"
                     "ActualVelocity_m1,ActualVelocity_m1_t_ms,MaxRampVelocity_m7,"
                     "MaxRampVelocity_m7_t_ms,ActualVelocity_m7,ActualVelocity_m7_t_ms"));
    for (const QString& row : lines.mid(1)) {
        const QStringList cells = row.split(',');
        QCOMPARE(cells.size(), 9);
        QCOMPARE(cells[1], QString("1111"));
        QCOMPARE(cells[5], QString("7777"));
        // Stamped as they came: each later than the one before it in the sweep.
        QVERIFY(cells[2].toDouble() <= cells[4].toDouble());
        QVERIFY(cells[4].toDouble() < cells[6].toDouble());
        QVERIFY(cells[6].toDouble() <= cells[8].toDouble());
    }
    // Each sweep asks 1, 1, 7, 7: never a module that was not named.
    QStringList order;
    for (const auto& frame : server->receivedFrames())
        order << QString::number(frame[0]);
    QVERIFY2(order.join("").contains("11771177"), qPrintable(order.join(",")));
    QVERIFY(!order.contains("3"));
}

QTEST_GUILESS_MAIN(TestMultiDrop)
#include "tst_multidrop.moc"
