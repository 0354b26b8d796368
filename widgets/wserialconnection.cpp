// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wserialconnection.h"

#include "link/serialusbdevice.h"
#include "link/usbserialportlist.h"
#include "ui_wserialconnection.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

#include <QComboBox>

WSerialConnection::WSerialConnection(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WSerialConnection>())
{
    ui->setupUi(this);
    // Room for a stable device path such as /dev/serial/by-id/usb-...
    ui->cmbDevices->setMinimumContentsLength(40);
    ui->cmbDevices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FormFit::allowContents(this);
    EditGuard::protect(this);
}

WSerialConnection::~WSerialConnection() = default;

QStringList WSerialConnection::probePorts(const QString& directory)
{
    // The probing is left wholly to SerialUSBDevice; deviceDirectory is /dev unless
    // setDeviceDirectory changed it.
    return SerialUSBDevice::serialPorts(directory);
}

void WSerialConnection::updateDeviceList()
{
    // The list is rebuilt from nothing each time, so ports that have gone drop out.
    ui->cmbDevices->clear();
    ui->cmbDevices->addItems(probePorts(deviceDirectory));
}

void WSerialConnection::connectToPort(const QString& name, int baudrate)
{
    // proposePort fills the fields first, so the Connect handler reads exactly this name and rate
    // back from them.
    proposePort(name, baudrate);
    on_btnConnect_clicked();
}

void WSerialConnection::proposePort(const QString& name, int baudrate)
{
    ui->cmbDevices->setEditText(name);
    const QString rate = QString::number(baudrate);
    // A rate not in the list is added first, so findText then always finds it. For example, an
    // absent 250000 becomes the last item and is selected.
    if (ui->cmbBaudrates->findText(rate) < 0)
        ui->cmbBaudrates->addItem(rate);
    ui->cmbBaudrates->setCurrentIndex(ui->cmbBaudrates->findText(rate));
}

void WSerialConnection::on_btnConnect_clicked()
{
    // The buttons switch to connected before the request goes out. Nothing here offers Connect
    // again, so deviceClosed or deviceWaiting must be called if opening fails.
    deviceOpened();
    // The box text passes through portNameOf before it is sent. The rate text is parsed with
    // toInt, which gives 0 for text that is not a number.
    emit openDevice(UsbSerialPortList::portNameOf(ui->cmbDevices->currentText()),
                    ui->cmbBaudrates->currentText().toInt(), ui->sbAddress->value());
}

void WSerialConnection::showButtons(bool connect, bool disconnect)
{
    ui->btnConnect->setEnabled(connect);
    ui->btnDisconnect->setEnabled(disconnect);
}

void WSerialConnection::deviceOpened()
{
    showButtons(false, true);
}

void WSerialConnection::deviceWaiting()
{
    showButtons(true, true);
}

void WSerialConnection::deviceClosed()
{
    showButtons(true, false);
}

void WSerialConnection::on_btnDisconnect_clicked()
{
    // The buttons show the link as closed at once, without waiting for it to confirm.
    deviceClosed();
    emit closeDevice();
}

void WSerialConnection::on_btnUpdate_clicked()
{
    updateDeviceList();
}

void WSerialConnection::setScanEnabled(bool enabled)
{
    ui->btnScan->setEnabled(enabled);
    // The module list is usable only while Scan is enabled and it holds at least two modules; with
    // one there is nothing to choose.
    ui->cmbModules->setEnabled(enabled && ui->cmbModules->count() > 1);
}

void WSerialConnection::showModules(const QList<int>& found, int current)
{
    ui->cmbModules->clear();
    // Each item's data holds its address, which showModule's findData and on_cmbModules_activated
    // read back.
    for (int address : found)
        ui->cmbModules->addItem(tr("module %1").arg(address), address);
    ui->cmbModules->setEnabled(ui->btnScan->isEnabled() && found.size() > 1);
    // showModule also sets the address field, so a new connection goes to the current module.
    showModule(current);
}

void WSerialConnection::showModule(int address)
{
    const int index = ui->cmbModules->findData(address);
    // An address not in the list leaves the selection as it was but still goes into the address
    // field.
    if (index >= 0)
        ui->cmbModules->setCurrentIndex(index);
    ui->sbAddress->setValue(address);
}

void WSerialConnection::on_btnScan_clicked()
{
    emit scanRequested();
}

void WSerialConnection::on_cmbModules_activated(int index)
{
    // The address is taken from the item's data, not parsed from its text.
    emit moduleChosen(ui->cmbModules->itemData(index).toInt());
}
