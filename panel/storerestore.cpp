#include "panel/storerestore.h"

#include "link/diagnostic.h"
#include "link/serialusbcommandhandler.h"

int StoreRestore::store(SerialUSBCommandHandler& handler, const Progress& progress, int* failed)
{
    Diagnostic() << "store actual values on module";
    return run(handler, false, progress, failed);
}

int StoreRestore::restore(SerialUSBCommandHandler& handler, const Progress& progress, int* failed)
{
    Diagnostic() << "restore values on module";
    return run(handler, true, progress, failed);
}

int StoreRestore::run(SerialUSBCommandHandler& handler, bool restoring, const Progress& progress,
                      int* failed)
{
    int failures = 0;
    if (failed)
        *failed = 0;
    for (int number = 0; number < Steps; ++number) {
        if (!handler.isDeviceOpen()) {
            ++failures;
            Diagnostic() << (restoring ? "could not restore parameter "
                                       : "could not store parameter ")
                         << QString::number(number);
        } else {
            handler.sendRequest(ZEVARequest(1,
                                            restoring ? zeva::CommandRestore : zeva::CommandStore,
                                            std::uint8_t(number), 0, 0));
            if (const auto reply = handler.receiveReply()) {
                Diagnostic() << QString::number(number) << ": "
                             << QString::number(qint8(reply->status()));
                if (SerialUSBCommandHandler::isRefused(*reply))
                    ++failures;
                else if (restoring)
                    handler.requestValue(0, char(number));
            } else {
                ++failures;
            }
        }
        if (failed)
            *failed = failures;
        if (progress && !progress(number + 1) && number + 1 < Steps) {
            Diagnostic() << (restoring ? "restore" : "store") << "cancelled after parameter"
                         << QString::number(number);
            return number + 1;
        }
    }
    return Steps;
}
