// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/exchangeresult.h"

#include "link/zevaframe.h"

ExchangeResult ExchangeResult::replied(const ZEVAUSBReply& reply,
                                       std::chrono::steady_clock::time_point arrivedAt)
{
    // Only the status decides between Answered and Refused. The reply and its value are kept in
    // both cases.
    ExchangeResult result(reply.status() == zeva::StatusOk ? Outcome::Answered : Outcome::Refused);
    result.m_reply = reply;
    result.m_arrivedAt = arrivedAt;
    return result;
}

QString ExchangeResult::failureText() const
{
    switch (m_outcome) {
    case Outcome::Answered:
        return {};
    case Outcome::Refused:
        return QStringLiteral("the module refused it with status %1").arg(status());
    case Outcome::NoAnswer:
        // fromOtherModule() starts from garbled(), so its results carry the garbled flag too. This
        // test has to come first so that the text names the module.
        if (m_otherModule)
            return QStringLiteral("the answer came from module %1").arg(*m_otherModule);
        return m_garbled ? QStringLiteral("a garbled reply")
                         : QStringLiteral("no answer from the module");
    case Outcome::Interrupted:
        return QStringLiteral("interrupted");
    case Outcome::LinkClosed:
        // LinkClosed falls through to the texts after the switch. The lost flag is tested before
        // the silent one.
        break;
    }
    if (m_lost)
        return QStringLiteral("connection lost");
    return m_silent ? QStringLiteral("the module stopped answering")
                    : QStringLiteral("the module is not connected");
}

QString ExchangeResult::failureReading(int type) const
{
    // For example, a request for type 3 that got nothing back reads: "reading parameter 3: no
    // answer from the module".
    return QStringLiteral("reading parameter %1: %2").arg(type).arg(failureText());
}

QString ExchangeResult::failureWriting(int type, std::int32_t value) const
{
    return QStringLiteral("writing parameter %1 = %2: %3").arg(type).arg(value).arg(failureText());
}
