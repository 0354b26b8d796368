// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/tracecsv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Live values as CSV, for the window's recording and vure-cli alike.
class TestTraceCsv : public QObject
{
    Q_OBJECT

private slots:
    void bytesOfAFile();
    void fifoWithoutReaderFailsAtOnce();
    void fullDiskIsSaid();
};

void TestTraceCsv::bytesOfAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("trace.csv");
    // Columns are named from type numbers: 3 becomes ActualVelocity, 156 StatusFlags, and the
    // unknown 99 type99.
    TraceCsv csv({3, 156, 99});
    QString error;
    QVERIFY(csv.open(path, &error));
    // Both ends of the 32-bit range are written as plain decimals.
    QVERIFY(csv.writeRow("0", {1500, -1, 2147483647}, &error));
    QVERIFY(csv.writeRow("200", {-2147483647 - 1, 0, 7}, &error));
    csv.close();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("ms,ActualVelocity,StatusFlags,type99\n"
                                        "0,1500,-1,2147483647\n"
                                        "200,-2147483648,0,7\n"));
    // The first column's name can be given; it defaults to ms.
    QCOMPARE(TraceCsv({1}, "t_ms").header(), (QStringList{"t_ms", "ActualPosition"}));
}

void TestTraceCsv::fifoWithoutReaderFailsAtOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    TraceCsv csv({3});
    QString error;
    QElapsedTimer timer;
    timer.start();
    // Opening a FIFO for writing blocks until a reader appears, so open must detect the missing
    // reader and return within a second.
    QVERIFY(!csv.open(path, &error));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(error, QString("it is a FIFO that nobody reads"));
}

void TestTraceCsv::fullDiskIsSaid()
{
    TraceCsv csv({3});
    QString error;
    // /dev/full opens normally but every write to it fails for lack of space, so this failure
    // comes from open's own write.
    QVERIFY(!csv.open("/dev/full", &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestTraceCsv)
#include "tst_tracecsv.moc"
