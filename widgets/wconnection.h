// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class WConnection;
}

// Picks a USB virtual serial port and asks for the link to be opened or closed.
class WConnection : public QWidget
{
    Q_OBJECT

public:
    explicit WConnection(QWidget* parent = nullptr);
    ~WConnection() override;

    void updateDeviceList();
    // Where sysfs is mounted; tests point this at a fixture tree.
    void setSysfsRoot(const QString& root) { sysfsRoot = root; }
    // As if the user had chosen name and pressed Connect.
    void connectToPort(const QString& name);
    // Puts name in the port field without connecting.
    void proposePort(const QString& name);

signals:
    void openDevice(const QString& name);
    void closeDevice();

public slots:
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

private:
    void showButtons(bool connect, bool disconnect);
    std::unique_ptr<Ui::WConnection> ui;
    QString sysfsRoot = QStringLiteral("/sys");
};
