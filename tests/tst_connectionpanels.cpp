// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/serialusbdevice.h"
#include "link/usbserialportlist.h"
#include "sim/virtualmoduleserver.h"
#include "tests/support/messagecapture.h"
#include "widgets/wconnection.h"
#include "widgets/wserialconnection.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

// Tests the USB serial port list read from a sysfs tree, and the button states and signals of the
// plain and serial connection panels.
class TestConnectionPanels : public QObject
{
    Q_OBJECT

private slots:
    void usbListFromSysfs();
    void usbListWithoutDriver();
    void portNameOf_data();
    void portNameOf();
    void usbConnectAndStates();
    void serialDefaults();
    void serialConnectEmitsRateAndAddress();
    void serialProbeSkipsPortInUse();
};

void TestConnectionPanels::usbListFromSysfs()
{
    // QFINDTESTDATA gives an empty string when the data directory is not found, so the test stops
    // here instead of comparing against nothing.
    const QString root = QFINDTESTDATA("data/sysfs");
    QVERIFY(!root.isEmpty());
    // A one-word product, an empty one (manufacturer instead), none at all ("USB"), and a data
    // interface without a tty, which lists nothing.
    QCOMPARE(UsbSerialPortList::entries(root, "/nonexistent"),
             (QStringList{"ttyACM0   [ORBI Motor Controller]", "ttyACM1   [Controller]",
                          "ttyACM2   [USB]", "ttyACM10   [Acme]"}));

    // Stable names follow the port they lead to, with its description.
    QTemporaryDir byId;
    // Each by-id link is listed right after the port it names, with that port's description. The
    // relative targets point from the temporary by-id folder to the port names.
    QVERIFY(QFile::link("../../ttyACM1", byId.filePath("usb-Maker_Controller_0042-if00")));
    QVERIFY(QFile::link("../../ttyACM10", byId.filePath("usb-Acme_Drive-if00")));
    QCOMPARE(UsbSerialPortList::entries(root, byId.path()),
             (QStringList{"ttyACM0   [ORBI Motor Controller]", "ttyACM1   [Controller]",
                          byId.filePath("usb-Maker_Controller_0042-if00") + "   [Controller]",
                          "ttyACM2   [USB]", "ttyACM10   [Acme]",
                          byId.filePath("usb-Acme_Drive-if00") + "   [Acme]"}));
    // Given a /dev path, stableNamesOf returns only the links that lead to that port, so ttyACM1's
    // link is left out.
    QCOMPARE(UsbSerialPortList::stableNamesOf("/dev/ttyACM10", byId.path()),
             QStringList{byId.filePath("usb-Acme_Drive-if00")});
    // The "   [Acme]" suffix is cut off. What remains is the full stable path, not the port it
    // leads to.
    QCOMPARE(UsbSerialPortList::portNameOf(byId.filePath("usb-Acme_Drive-if00") + "   [Acme]"),
             byId.filePath("usb-Acme_Drive-if00"));

    // The panel lists the same four ports. Clicking Connect on row 1 emits the bare port name from
    // portNameOf, not the shown entry text.
    WConnection panel;
    panel.setSysfsRoot(root);
    panel.updateDeviceList();
    auto* devices = panel.findChild<QComboBox*>("cmbDevices");
    QCOMPARE(devices->count(), 4);
    QSignalSpy open(&panel, &WConnection::openDevice);
    devices->setCurrentIndex(1);
    panel.findChild<QPushButton*>("btnConnect")->click();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.at(0).at(0).toString(), QString("ttyACM1"));
}

void TestConnectionPanels::usbListWithoutDriver()
{
    // A root that has none of the expected sysfs entries gives an empty list; the one-argument
    // form is used here.
    QTemporaryDir empty;
    QVERIFY(UsbSerialPortList::entries(empty.path()).isEmpty());
}

void TestConnectionPanels::portNameOf_data()
{
    // Only a space followed by a bracket ends the port name. Whitespace around the entry is
    // trimmed, and "COM5[x]" stays whole because its bracket has no space before it.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("name");
    QTest::newRow("entry") << "ttyACM0   [ORBI Motor Controller]"
                           << "ttyACM0";
    QTest::newRow("no bracket") << "ttyUSB3"
                                << "ttyUSB3";
    QTest::newRow("typed path") << "/dev/serial/by-id/usb-ORBI_1234-if00"
                                << "/dev/serial/by-id/usb-ORBI_1234-if00";
    QTest::newRow("typed with spaces") << "  /dev/pts/4  "
                                       << "/dev/pts/4";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("bracket without space") << "COM5[x]"
                                           << "COM5[x]";
}

void TestConnectionPanels::portNameOf()
{
    QFETCH(QString, entry);
    QFETCH(QString, name);
    QCOMPARE(UsbSerialPortList::portNameOf(entry), name);
}

// Connect disables itself and enables Disconnect. deviceClosed turns both back without emitting
// closeDevice. Only a click on Disconnect emits closeDevice, once.
void TestConnectionPanels::usbConnectAndStates()
{
    WConnection panel;
    auto* connectButton = panel.findChild<QPushButton*>("btnConnect");
    auto* disconnectButton = panel.findChild<QPushButton*>("btnDisconnect");
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!disconnectButton->isEnabled());
    QCOMPARE(connectButton->text(), QString("Connect"));

    QSignalSpy open(&panel, &WConnection::openDevice);
    QSignalSpy close(&panel, &WConnection::closeDevice);
    // Typed into the editable list.
    panel.findChild<QComboBox*>("cmbDevices")->setEditText("/dev/pts/9");
    connectButton->click();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.at(0).at(0).toString(), QString("/dev/pts/9"));
    QVERIFY(!connectButton->isEnabled());
    QVERIFY(disconnectButton->isEnabled());

    panel.deviceClosed();
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!disconnectButton->isEnabled());
    QCOMPARE(close.size(), 0);

    connectButton->click();
    disconnectButton->click();
    QCOMPARE(close.size(), 1);
    QVERIFY(connectButton->isEnabled());
    QVERIFY(!disconnectButton->isEnabled());
}

void TestConnectionPanels::serialDefaults()
{
    // The rate list runs from 4800 to 115200 and starts on 9600. The module address spin box
    // covers 0 to 255 and starts at 1.
    WSerialConnection panel;
    auto* rates = panel.findChild<QComboBox*>("cmbBaudrates");
    QStringList items;
    for (int i = 0; i < rates->count(); ++i)
        items << rates->itemText(i);
    QCOMPARE(items, (QStringList{"4800", "9600", "14400", "19200", "38400", "57600", "115200"}));
    QCOMPARE(rates->currentText(), QString("9600"));
    auto* address = panel.findChild<QSpinBox*>("sbAddress");
    QCOMPARE(address->value(), 1);
    QCOMPARE(address->minimum(), 0);
    QCOMPARE(address->maximum(), 255);
    QVERIFY(panel.findChild<QPushButton*>("btnConnect")->isEnabled());
    QVERIFY(!panel.findChild<QPushButton*>("btnDisconnect")->isEnabled());
}

// openDevice carries the port, the chosen rate and the address. connectToPort replaces the port
// and the rate, but the address still comes from the spin box (255).
void TestConnectionPanels::serialConnectEmitsRateAndAddress()
{
    WSerialConnection panel;
    QSignalSpy open(&panel, &WSerialConnection::openDevice);
    QSignalSpy close(&panel, &WSerialConnection::closeDevice);
    panel.findChild<QComboBox*>("cmbDevices")->setEditText("ttyUSB0");
    panel.findChild<QComboBox*>("cmbBaudrates")->setCurrentText("115200");
    panel.findChild<QSpinBox*>("sbAddress")->setValue(255);
    panel.findChild<QPushButton*>("btnConnect")->click();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.at(0), (QVariantList{"ttyUSB0", 115200, 255}));
    QVERIFY(!panel.findChild<QPushButton*>("btnConnect")->isEnabled());
    panel.findChild<QPushButton*>("btnDisconnect")->click();
    QCOMPARE(close.size(), 1);

    panel.connectToPort("/dev/pts/7", 230400);
    QCOMPARE(open.size(), 2);
    QCOMPARE(open.at(1), (QVariantList{"/dev/pts/7", 230400, 255}));
}

void TestConnectionPanels::serialProbeSkipsPortInUse()
{
    // Two virtual modules are linked under serial-style names in a temporary folder. probePorts
    // finds both and lists them sorted by name, so ttyS3 comes before ttyUSB0.
    VirtualModuleServer first, second;
    QVERIFY(first.start() && second.start());
    QTemporaryDir dir;
    QVERIFY(QFile::link(QString::fromStdString(first.devicePath()), dir.filePath("ttyUSB0")));
    QVERIFY(QFile::link(QString::fromStdString(second.devicePath()), dir.filePath("ttyS3")));
    QCOMPARE(WSerialConnection::probePorts(dir.path()),
             (QStringList{dir.filePath("ttyS3"), dir.filePath("ttyUSB0")}));

    // The capture keeps the probe's messages out of the test log.
    MessageCapture quiet;
    // Once ttyUSB0 is held open elsewhere, the panel's refresh lists only the port that is still
    // free.
    SerialUSBDevice inUse(dir.filePath("ttyUSB0"));
    QVERIFY(inUse.open(QIODevice::ReadWrite));
    WSerialConnection panel;
    panel.setDeviceDirectory(dir.path());
    panel.updateDeviceList();
    auto* devices = panel.findChild<QComboBox*>("cmbDevices");
    QCOMPARE(devices->count(), 1);
    QCOMPARE(devices->itemText(0), dir.filePath("ttyS3"));
}

QTEST_MAIN(TestConnectionPanels)
#include "tst_connectionpanels.moc"
