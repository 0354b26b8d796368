/*
 * Panel for a plain serial port. It lists the ttyS and ttyUSB ports under a directory that
 * SerialUSBDevice can open, and emits openDevice with the port name, the baud rate and the
 * address. Connect and Disconnect set the buttons themselves, and deviceClosed enables Connect
 * again once the device is gone.
 */
#include "link/wserialconnection.h"

#include "link/editguard.h"
#include "link/formfit.h"
#include "link/serialusbdevice.h"
#include "link/usbserialportlist.h"
#include "ui_wserialconnection.h"

WSerialConnection::WSerialConnection(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WSerialConnection>())
{
    ui->setupUi(this);
    FormFit::allowContents(this);
    EditGuard::protect(this);
}

WSerialConnection::~WSerialConnection() = default;

QStringList WSerialConnection::probePorts(const QString& directory)
{
    // Under /dev the bare name is listed; elsewhere the full path is. For example, directory
    // /tmp/x with family ttyS and n 3 gives /tmp/x/ttyS3.
    const bool inDev = directory == QLatin1String("/dev");
    QStringList ports;
    // At most 64 candidates are tried, ttyS0..ttyS31 and then ttyUSB0..ttyUSB31, and the result
    // keeps that order.
    for (const char* family : {"ttyS", "ttyUSB"}) {
        for (int n = 0; n < 32; ++n) {
            const QString name = QLatin1String(family) + QString::number(n);
            const QString path = directory + QLatin1Char('/') + name;
            // The same open as a connection, so a port in use (exclusive) is left out.
            if (SerialUSBDevice::canOpen(path))
                ports << (inDev ? name : path);
        }
    }
    return ports;
}

void WSerialConnection::updateDeviceList()
{
    ui->cmbDevices->clear();
    ui->cmbDevices->addItems(probePorts(deviceDirectory));
}

void WSerialConnection::connectToPort(const QString& name, int baudrate)
{
    ui->cmbDevices->setEditText(name);
    const QString rate = QString::number(baudrate);
    // A rate that is not yet in the list is added first, so the findText below always finds an
    // index for it.
    if (ui->cmbBaudrates->findText(rate) < 0)
        ui->cmbBaudrates->addItem(rate);
    ui->cmbBaudrates->setCurrentIndex(ui->cmbBaudrates->findText(rate));
    on_btnConnect_clicked();
}

void WSerialConnection::on_btnConnect_clicked()
{
    ui->btnConnect->setEnabled(false);
    ui->btnDisconnect->setEnabled(true);
    // portNameOf drops any description after " [". A baud text that is not a number gives 0 from
    // toInt.
    emit openDevice(UsbSerialPortList::portNameOf(ui->cmbDevices->currentText()),
                    ui->cmbBaudrates->currentText().toInt(), ui->sbAddress->value());
}

void WSerialConnection::deviceClosed()
{
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(false);
}

void WSerialConnection::on_btnDisconnect_clicked()
{
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(false);
    emit closeDevice();
}

void WSerialConnection::on_btnUpdate_clicked()
{
    updateDeviceList();
}
