// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/wconnection.h"

#include "link/usbserialportlist.h"
#include "ui_wconnection.h"
#include "widgets/editguard.h"
#include "widgets/formfit.h"

#include <QComboBox>

WConnection::WConnection(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WConnection>())
{
    ui->setupUi(this);
    // Room for a stable device path such as /dev/serial/by-id/usb-...
    ui->cmbDevices->setMinimumContentsLength(40);
    ui->cmbDevices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FormFit::allowContents(this);
    EditGuard::protect(this);
}

WConnection::~WConnection() = default;

void WConnection::updateDeviceList()
{
    // Clearing first keeps repeated refreshes from piling up duplicate entries. The list is read
    // under sysfsRoot, so setSysfsRoot must come before the first refresh.
    ui->cmbDevices->clear();
    ui->cmbDevices->addItems(UsbSerialPortList::entries(sysfsRoot));
}

void WConnection::connectToPort(const QString& name)
{
    // Goes through the same slot as the button, so the button states and openDevice match a real
    // click.
    proposePort(name);
    on_btnConnect_clicked();
}

void WConnection::proposePort(const QString& name)
{
    ui->cmbDevices->setEditText(name);
}

void WConnection::showButtons(bool connect, bool disconnect)
{
    ui->btnConnect->setEnabled(connect);
    ui->btnDisconnect->setEnabled(disconnect);
}

void WConnection::deviceOpened()
{
    showButtons(false, true);
}

void WConnection::deviceWaiting()
{
    showButtons(true, true);
}

void WConnection::deviceClosed()
{
    showButtons(true, false);
}

void WConnection::on_btnConnect_clicked()
{
    // Only Disconnect is left enabled before the signal goes out, so a second Connect cannot be
    // sent while opening. The typed or picked text passes through portNameOf before it is emitted.
    deviceOpened();
    emit openDevice(UsbSerialPortList::portNameOf(ui->cmbDevices->currentText()));
}

void WConnection::on_btnDisconnect_clicked()
{
    // Mirrors Connect: only Connect is left enabled before closeDevice is emitted.
    deviceClosed();
    emit closeDevice();
}

void WConnection::on_btnUpdate_clicked()
{
    updateDeviceList();
}
