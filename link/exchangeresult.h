// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/zevausbreply.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// How one request to the module ended: answered (with its value), refused (with the module's
// status), no answer (nothing usable came in time), or the link was closed or went away; or it
// was never sent because the program is stopping.
class ExchangeResult
{
public:
    enum class Outcome
    {
        Answered,
        Refused,
        NoAnswer,
        LinkClosed,
        Interrupted // a stop was asked for: nothing was sent
    };

    // A reply that matches the request: answered, or refused when its status is not "done";
    // arrivedAt is when its last byte was taken from the line.
    static ExchangeResult replied(const ZEVAUSBReply& reply,
                                  std::chrono::steady_clock::time_point arrivedAt = {});
    static ExchangeResult noAnswer() { return ExchangeResult(Outcome::NoAnswer); }
    // Bytes came, but no well-formed answer to this request among them.
    static ExchangeResult garbled()
    {
        ExchangeResult result(Outcome::NoAnswer);
        result.m_garbled = true;
        return result;
    }
    // A well-formed answer came, but from another module than the one addressed (several share
    // the line): never taken as this request's.
    static ExchangeResult fromOtherModule(std::uint8_t address)
    {
        ExchangeResult result = garbled();
        result.m_otherModule = address;
        return result;
    }
    // Why a link is closed: never opened (or closed by its user), or given up on a silent module.
    enum class Closed
    {
        NotConnected,
        Silent
    };
    static ExchangeResult linkClosed(Closed why = Closed::NotConnected)
    {
        ExchangeResult result(Outcome::LinkClosed);
        result.m_silent = why == Closed::Silent;
        return result;
    }
    // Closed by this exchange: the port or the connection went away while it ran.
    static ExchangeResult linkLost()
    {
        ExchangeResult result(Outcome::LinkClosed);
        result.m_lost = true;
        return result;
    }
    static ExchangeResult interrupted() { return ExchangeResult(Outcome::Interrupted); }

    Outcome outcome() const { return m_outcome; }
    bool isAnswered() const { return m_outcome == Outcome::Answered; }
    // Unanswered because what came was garbled (the module is there), not because nothing came.
    bool isGarbled() const { return m_garbled; }
    // The reply itself, answered or refused.
    const std::optional<ZEVAUSBReply>& reply() const { return m_reply; }
    // The reply's value; 0 without one.
    std::int32_t value() const { return m_reply ? m_reply->value() : 0; }
    // The reply's status; 0 without one.
    std::uint8_t status() const { return m_reply ? m_reply->status() : 0; }
    // When the reply arrived, on the host's monotonic clock; none without a reply.
    std::chrono::steady_clock::time_point arrivedAt() const { return m_arrivedAt; }
    // Why there is no value, in words for the user; empty when answered.
    QString failureText() const;
    // The same, said of the request it answered: "reading parameter 3: …",
    // "writing parameter 2 = 0: …".
    QString failureReading(int type) const;
    QString failureWriting(int type, std::int32_t value) const;

private:
    explicit ExchangeResult(Outcome outcome)
        : m_outcome(outcome)
    {}

    Outcome m_outcome;
    bool m_lost = false;
    bool m_garbled = false;
    bool m_silent = false;
    std::optional<std::uint8_t> m_otherModule;
    std::optional<ZEVAUSBReply> m_reply;
    std::chrono::steady_clock::time_point m_arrivedAt;
};
