/*
 * Panel for choosing a USB CDC-ACM port and asking for it to be opened or closed. The combo box is
 * filled from UsbSerialPortList::entries under sysfsRoot. Connect emits openDevice with only the
 * port name, taken from the chosen or typed entry. The buttons change as soon as they are clicked,
 * and deviceOpened, deviceWaiting and deviceClosed set them again as the device reports its state.
 */
#include "link/wconnection.h"

#include "link/editguard.h"
#include "link/formfit.h"
#include "link/usbserialportlist.h"
#include "ui_wconnection.h"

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
    ui->cmbDevices->clear();
    ui->cmbDevices->addItems(UsbSerialPortList::entries(sysfsRoot));
}

void WConnection::connectToPort(const QString& name)
{
    proposePort(name);
    // connectToPort takes the same path as a user's click, so the buttons and the signal are the
    // same either way.
    on_btnConnect_clicked();
}

void WConnection::proposePort(const QString& name)
{
    ui->cmbDevices->setEditText(name);
}

void WConnection::deviceOpened()
{
    ui->btnConnect->setEnabled(false);
    ui->btnDisconnect->setEnabled(true);
}

void WConnection::deviceWaiting()
{
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(true);
}

void WConnection::deviceClosed()
{
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(false);
}

void WConnection::on_btnConnect_clicked()
{
    // Connect is disabled before the signal goes out, so a second click cannot ask for another
    // open until deviceWaiting or deviceClosed enables it again.
    ui->btnConnect->setEnabled(false);
    ui->btnDisconnect->setEnabled(true);
    emit openDevice(UsbSerialPortList::portNameOf(ui->cmbDevices->currentText()));
}

void WConnection::on_btnDisconnect_clicked()
{
    ui->btnConnect->setEnabled(true);
    ui->btnDisconnect->setEnabled(false);
    emit closeDevice();
}

void WConnection::on_btnUpdate_clicked()
{
    updateDeviceList();
}
