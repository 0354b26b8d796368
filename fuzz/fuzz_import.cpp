// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a settings file, imported into the virtual module in process. The import
// may only ever write one of the 20 settings (never the commutation mode), and only the value
// the file holds for it.
#include "fuzz/memorydevice.h"
#include "link/serialusbcommandhandler.h"
#include "module/axisparametercatalogue.h"
#include "module/settingsfile.h"
#include "sim/virtualmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstdlib>
#include <unistd.h>

namespace {

QString filePath()
{
    static const QString path =
        QDir::tempPath() + QStringLiteral("/vure-fuzz-import-%1.ini").arg(::getpid());
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        QFile file(filePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    VirtualModule module;
    std::vector<zeva::Frame> writes;
    auto* device = new MemoryDevice([&](const zeva::Frame& request) {
        if (request[1] == zeva::CommandSet)
            writes.push_back(request);
        const zeva::Frame reply = module.handle(request);
        return std::vector<std::uint8_t>(reply.begin(), reply.end());
    });
    SerialUSBCommandHandler handler;
    handler.setDevice(device);
    handler.setClock([device] { return device->clock(); });
    handler.open();
    SettingsFile::importFrom(handler, filePath());

    if (writes.empty())
        return 0;
    const QSettings settings(filePath(), QSettings::IniFormat);
    for (const auto& frame : writes) {
        const auto* entry = AxisParameterCatalogue::find(frame[2]);
        if (!entry || !entry->group || frame[2] == AxisParameterCatalogue::CommutationMode)
            std::abort(); // not one of the 20 settings
        const auto value =
            SettingsFile::strictValue(settings.value(SettingsFile::keyPath(entry)).toString());
        if (!value || *value != zeva::valueOf(frame.data()))
            std::abort(); // a value that is not the file's
    }
    return 0;
}
