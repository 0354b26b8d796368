// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/telnetcodec.h"

namespace {

// A subnegotiation longer than this is no COM-port answer: it is dropped, not stored.
constexpr std::size_t SubnegotiationMax = 64;

} // namespace

// Options we enable on our side when the server sends DO; any other option gets WONT. ComPort is
// offered here but is not in weAccept, so a WILL 44 from the server is refused.
bool TelnetCodec::weOffer(std::uint8_t option)
{
    return option == Binary || option == SuppressGoAhead || option == ComPort;
}

bool TelnetCodec::weAccept(std::uint8_t option)
{
    // The server may send binary and without go-aheads; an echo would come back as a reply.
    return option == Binary || option == SuppressGoAhead;
}

// Each option is marked Asked, so the server's agreeing DO or WILL is taken as an answer and not
// answered again. The result is five triples, 15 bytes: IAC WILL 0, IAC WILL 3, IAC WILL 44, IAC
// DO 0, IAC DO 3.
std::vector<std::uint8_t> TelnetCodec::opening()
{
    std::vector<std::uint8_t> out;
    for (std::uint8_t option : {Binary, SuppressGoAhead, ComPort}) {
        out.insert(out.end(), {Iac, Will, option});
        local[option] = State::Asked;
    }
    for (std::uint8_t option : {Binary, SuppressGoAhead}) {
        out.insert(out.end(), {Iac, Do, option});
        remote[option] = State::Asked;
    }
    return out;
}

// Example: {0x01, 0xFF} becomes {0x01, 0xFF, 0xFF}. The reserve of four extra bytes is only a
// first guess; the vector grows past it when there are more IACs.
std::vector<std::uint8_t> TelnetCodec::escape(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> out;
    out.reserve(size + 4);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(data[i]);
        if (data[i] == Iac)
            out.push_back(Iac);
    }
    return out;
}

std::vector<std::uint8_t> TelnetCodec::comPortCommand(std::uint8_t command, std::uint32_t value)
{
    std::vector<std::uint8_t> payload;
    // The rate takes four bytes, in the command and in the server's answer alike.
    if (command == SetBaudRate || command == SetBaudRate + ServerOffset) {
        // Example: SetBaudRate with 9600 (0x00002580) gives payload 00 00 25 80 and the frame IAC
        // SB 44 1 00 00 25 80 IAC SE. Other commands send only the low byte, so SetDataSize with 8
        // gives 08.
        for (int shift = 24; shift >= 0; shift -= 8)
            payload.push_back(std::uint8_t(value >> shift));
    } else {
        payload.push_back(std::uint8_t(value));
    }
    std::vector<std::uint8_t> out = {Iac, Sb, ComPort, command};
    // Escaping the payload keeps a 255 byte inside a value from being read as the IAC that ends
    // the subnegotiation.
    const std::vector<std::uint8_t> escaped = escape(payload.data(), payload.size());
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.insert(out.end(), {Iac, Se});
    return out;
}

// The parser state (phase, verb, sub) lasts from one call to the next, so an IAC at the end of one
// read is finished by the next read. Both outputs are appended to and never cleared.
void TelnetCodec::feed(const std::uint8_t* raw, std::size_t size, std::vector<std::uint8_t>* data,
                       std::vector<std::uint8_t>* replies)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t byte = raw[i];
        switch (phase) {
        case Phase::Data:
            if (byte == Iac)
                phase = Phase::Command;
            else
                data->push_back(byte);
            break;
        case Phase::Command:
            // IAC IAC in data stands for one literal 255 byte.
            if (byte == Iac) {
                data->push_back(Iac);
                phase = Phase::Data;
            } else if (byte == Will || byte == Wont || byte == Do || byte == Dont) {
                verb = byte;
                phase = Phase::Option;
            } else if (byte == Sb) {
                sub.clear();
                phase = Phase::Sub;
            } else {
                phase = Phase::Data; // NOP, go-ahead, break and the like carry no data
            }
            break;
        // The byte after WILL, WONT, DO or DONT is the option it is about.
        case Phase::Option:
            negotiate(verb, byte, replies);
            phase = Phase::Data;
            break;
        case Phase::Sub:
            // Bytes past SubnegotiationMax are not stored, but parsing stays in the subnegotiation
            // until IAC SE. What was kept is then handled as it stands.
            if (byte == Iac)
                phase = Phase::SubIac;
            else if (sub.size() < SubnegotiationMax)
                sub.push_back(byte);
            break;
        case Phase::SubIac:
            if (byte == Se) {
                subnegotiation();
                phase = Phase::Data;
            } else {
                // A doubled IAC is one byte of the subnegotiation; anything else ends it badly.
                if (byte == Iac && sub.size() < SubnegotiationMax)
                    sub.push_back(Iac);
                phase = byte == Iac ? Phase::Sub : Phase::Data;
            }
            break;
        }
    }
}

void TelnetCodec::negotiate(std::uint8_t how, std::uint8_t option,
                            std::vector<std::uint8_t>* replies)
{
    // Answer only a change of state, so that two parties never loop on each other.
    switch (how) {
    case Do:
        // Example: after opening(), DO 44 finds local[44] Asked and sets it Yes without a reply.
        // An unoffered DO 1 is answered WONT 1 each time it comes.
        if (weOffer(option)) {
            if (local[option] != State::Yes && local[option] != State::Asked)
                replies->insert(replies->end(), {Iac, Will, option});
            local[option] = State::Yes;
        } else {
            replies->insert(replies->end(), {Iac, Wont, option});
        }
        break;
    case Dont:
        if (local[option] == State::Yes)
            replies->insert(replies->end(), {Iac, Wont, option});
        // An offered option becomes Refused, so weAreRefused reports it; any other becomes No.
        local[option] = weOffer(option) ? State::Refused : State::No;
        break;
    case Will:
        if (weAccept(option)) {
            if (remote[option] != State::Yes && remote[option] != State::Asked)
                replies->insert(replies->end(), {Iac, Do, option});
            remote[option] = State::Yes;
        } else if (remote[option] != State::Refused) {
            replies->insert(replies->end(), {Iac, Dont, option});
            remote[option] = State::Refused;
        }
        break;
    case Wont:
        if (remote[option] == State::Yes)
            replies->insert(replies->end(), {Iac, Dont, option});
        remote[option] = weAccept(option) ? State::Refused : State::No;
        break;
    default:
        break;
    }
}

void TelnetCodec::subnegotiation()
{
    // Server answers carry the client command plus 100, so only codes above 100 under ComPort are
    // kept.
    if (sub.size() < 2 || sub[0] != ComPort || sub[1] <= ServerOffset)
        return; // notifications of line and modem state, and options we did not ask for
    const std::uint8_t command = std::uint8_t(sub[1] - ServerOffset);
    std::uint32_t value = 0;
    // Up to four value bytes, big-endian. Example: 44 101 00 00 25 80 gives command 1, value 9600;
    // 44 102 08 gives command 2, value 8.
    for (std::size_t i = 2; i < sub.size() && i < 6; ++i)
        value = (value << 8) | sub[i];
    // An answer with no value byte is not stored, so any earlier answer to that command stays.
    if (sub.size() > 2)
        answers[command] = value;
}

std::optional<std::uint32_t> TelnetCodec::answer(std::uint8_t command) const
{
    return answers[command];
}

void TelnetCodec::forgetAnswer(std::uint8_t command)
{
    // Clearing lets a caller wait for a fresh answer after sending the command again; otherwise
    // answer() would return the old one.
    answers[command].reset();
}
