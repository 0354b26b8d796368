// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class WSerialConnection;
}

// Picks a serial line, its baud rate and a module address, and asks for the link to be opened
// or closed.
class WSerialConnection : public QWidget
{
    Q_OBJECT

public:
    explicit WSerialConnection(QWidget* parent = nullptr);
    ~WSerialConnection() override;

    void updateDeviceList();
    // Where the serial device nodes live; tests point this at a directory of their own.
    void setDeviceDirectory(const QString& directory) { deviceDirectory = directory; }
    // As if the user had chosen name and baudrate and pressed Connect.
    void connectToPort(const QString& name, int baudrate);
    // Puts name and rate in their fields without connecting.
    void proposePort(const QString& name, int baudrate);

    // The ports of directory that can be opened now: ttyS0..31, then ttyUSB0..31.
    static QStringList probePorts(const QString& directory);

    // Scan is offered while a link is open, whichever panel opened it.
    void setScanEnabled(bool enabled);
    // The modules a scan found, the one talked to chosen; none found: the list is empty.
    void showModules(const QList<int>& found, int current);
    // The module talked to now (also the address a new connection goes to).
    void showModule(int address);

signals:
    void openDevice(const QString& port, int baudrate, int address);
    void closeDevice();
    void scanRequested();
    // The user chose another module of those found.
    void moduleChosen(int address);

public slots:
    // The link ended, whoever ended it: Connect is offered again.
    void deviceClosed();
    // The link this panel asked for is open (again): Disconnect is offered.
    void deviceOpened();
    // The link was lost and the port is waited for: Connect starts afresh, Disconnect stops
    // waiting.
    void deviceWaiting();

private slots:
    void on_btnConnect_clicked();
    void on_btnDisconnect_clicked();
    void on_btnUpdate_clicked();
    void on_btnScan_clicked();
    void on_cmbModules_activated(int index);

private:
    void showButtons(bool connect, bool disconnect);
    std::unique_ptr<Ui::WSerialConnection> ui;
    QString deviceDirectory = QStringLiteral("/dev");
};
