// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/udevrule.h"
#include "tests/support/fakesysfs.h"

#include <QTest>

// The rule for the plugged module, from a sysfs tree as the kernel lays it out.
class TestUdevRule : public QObject
{
    Q_OBJECT

private slots:
    // Every test reads the fake tree, so a tree that cannot be built stops the whole case.
    void initTestCase() { QVERIFY(sysfs.isValid()); }
    void found_data();
    void found();
    void refused_data();
    void refused();
    void ruleText();
    void usbPortsOnly();

private:
    FakeSysfs sysfs;
};

void TestUdevRule::found_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("description");
    QTest::newRow("cdc acm") << "ttyACM0"
                             << "2e8a"
                             << "000a"
                             << "Vure Motion FOC Module";
    QTest::newRow("as a path") << "/dev/ttyACM0"
                               << "2e8a"
                               << "000a"
                               << "Vure Motion FOC Module";
    QTest::newRow("usb serial converter") << "ttyUSB0"
                                          << "0403"
                                          << "6001"
                                          << "FTDI FT232R USB UART";
    // Whatever the device calls itself stays one line of comment.
    QTest::newRow("hostile strings") << "ttyACM1"
                                     << "1209"
                                     << "beef"
                                     << "Evil # x SUBSYSTEM==\"tty\", MODE=\"0666\" [2J";
}

void TestUdevRule::found()
{
    QFETCH(QString, port);
    QString problem;
    const auto device = UdevRule::find(port, sysfs.root(), &problem);
    QVERIFY2(device, qPrintable(problem));
    QCOMPARE(device->port, QFileInfo(port).fileName());
    QFETCH(QString, vendor);
    QCOMPARE(device->vendorId, vendor);
    QFETCH(QString, product);
    QCOMPARE(device->productId, product);
    QFETCH(QString, description);
    QCOMPARE(device->description, description);
    // Three comment lines and the rule line itself; empty parts are dropped, so the trailing
    // newline adds nothing.
    const QStringList lines = UdevRule::text(*device).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(lines[i].startsWith("# "), qPrintable(lines[i]));
}

void TestUdevRule::refused_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("problem");
    // ttyS0 exists in the tree but has no USB parent, so it cannot get a rule by vendor and
    // product numbers.
    QTest::newRow("platform uart")
        << "ttyS0"
        << "ttyS0 is not a USB port; a rule by USB vendor and product numbers needs one";
    QTest::newRow("virtual console") << "tty0"
                                     << "tty0 is not a hardware serial port";
    // ttyACM9 is not in the fake tree at all.
    QTest::newRow("no such port") << "ttyACM9"
                                  << "ttyACM9: no such serial port";
    // ttyACM2 has a USB parent whose vendor and product numbers are unusable.
    QTest::newRow("odd numbers") << "ttyACM2"
                                 << "ttyACM2: its USB device names no vendor and product numbers";
}

void TestUdevRule::refused()
{
    QFETCH(QString, port);
    QFETCH(QString, problem);
    QString said;
    QVERIFY(!UdevRule::find(port, sysfs.root(), &said));
    QCOMPARE(said, problem);
}

void TestUdevRule::ruleText()
{
    QString problem;
    const auto device = UdevRule::find("ttyACM0", sysfs.root(), &problem);
    QVERIFY(device);
    QCOMPARE(UdevRule::text(*device),
             QString("# Vure Motion FOC Module (USB 2e8a:000a), found on ttyACM0.\n"
                     "# Written by vure-cli udev-rule: the user logged in at the seat may open "
                     "its serial port,\n"
                     "# and ModemManager does not probe it.\n"
                     "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"2e8a\", ATTRS{idProduct}==\"000a\", "
                     "TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n"));
    // The file name comes from the vendor and product numbers, so a second module of the same kind
    // gets the same file.
    QCOMPARE(UdevRule::fileName(*device), QString("70-vure-2e8a-000a.rules"));
    // A trailing slash on the rules directory still matches.
    QVERIFY(UdevRule::isReadByUdev("/etc/udev/rules.d/"));
    // Rules under the home directory are not among the places udev reads.
    QVERIFY(!UdevRule::isReadByUdev(QDir::homePath() + "/.local/lib/udev/rules.d"));
}

void TestUdevRule::usbPortsOnly()
{
    // Only USB-backed ports with usable numbers are listed, in this order; ttyS0, tty0 and ttyACM2
    // are left out.
    QCOMPARE(UdevRule::usbPorts(sysfs.root()), (QStringList{"ttyACM0", "ttyACM1", "ttyUSB0"}));
}

QTEST_GUILESS_MAIN(TestUdevRule)
#include "tst_udevrule.moc"
