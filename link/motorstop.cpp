// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/motorstop.h"

#include "link/exchangeresult.h"
#include "link/serialusbcommandhandler.h"

StopSequence::Exchange MotorStop::through(SerialUSBCommandHandler& handler)
{
    // The returned function keeps a reference to handler, so it must not outlive the handler.
    return [&handler](std::uint8_t command, std::uint8_t type, std::int32_t value) {
        // tolerant is held for exactly this one exchange.
        const SerialUSBCommandHandler::Tolerant tolerant(handler);
        std::optional<ExchangeResult> result;
        // Running inside despiteStop lets the request go out even when a stop has been asked for.
        // The third argument is passed as 0.
        handler.despiteStop([&] { result = handler.exchange(command, type, 0, value); });
        StopSequence::Reply reply;
        if (result->isAnswered()) {
            reply.kind = StopSequence::Reply::Kind::Answered;
            reply.value = result->value();
            return reply;
        }
        // A closed link, whether lost or never opened, maps to LinkLost. A refusal, no answer or a
        // garbled reply maps to Failed. Each of these carries the user-facing text.
        reply.kind = result->outcome() == ExchangeResult::Outcome::LinkClosed
                         ? StopSequence::Reply::Kind::LinkLost
                         : StopSequence::Reply::Kind::Failed;
        reply.failure = result->failureText().toStdString();
        return reply;
    };
}

StopSequence MotorStop::run(SerialUSBCommandHandler& handler, StopSequence::Options options)
{
    StopSequence sequence(through(handler), std::move(options));
    sequence.run();
    return sequence;
}

QStringList
MotorStop::writeConfirmed(SerialUSBCommandHandler& handler,
                          const std::vector<std::pair<std::uint8_t, std::int32_t>>& values)
{
    StopSequence::Options options;
    // With stop off, the sequence only writes the given values and reads them back to confirm
    // them.
    options.stop = false;
    options.putBack = values;
    QStringList failures;
    const StopSequence written = run(handler, options);
    // Only the failure texts are returned. The parameter type that failed is not used here.
    for (const auto& [type, why] : written.notPutBack())
        failures << QString::fromStdString(why);
    return failures;
}
