// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The Telnet side of a serial port served over the network with COM-port control (RFC 854,
// RFC 856 binary transmission, RFC 2217): option negotiation, IAC doubling both ways and the
// server's answers to the line settings. No I/O: bytes in, bytes out.
class TelnetCodec
{
public:
    static constexpr std::uint8_t Iac = 255;
    static constexpr std::uint8_t Dont = 254;
    static constexpr std::uint8_t Do = 253;
    static constexpr std::uint8_t Wont = 252;
    static constexpr std::uint8_t Will = 251;
    static constexpr std::uint8_t Sb = 250;
    static constexpr std::uint8_t Se = 240;

    static constexpr std::uint8_t Binary = 0;
    static constexpr std::uint8_t SuppressGoAhead = 3;
    static constexpr std::uint8_t ComPort = 44;

    // COM-PORT-OPTION commands from the client; the server answers with the code plus 100.
    static constexpr std::uint8_t SetBaudRate = 1;
    static constexpr std::uint8_t SetDataSize = 2;
    static constexpr std::uint8_t SetParity = 3;
    static constexpr std::uint8_t SetStopSize = 4;
    static constexpr std::uint8_t ServerOffset = 100;

    // What a client asks for at the start: binary both ways, no go-aheads, COM-port control.
    std::vector<std::uint8_t> opening();
    // Data for the wire: every IAC doubled.
    static std::vector<std::uint8_t> escape(const std::uint8_t* data, std::size_t size);
    // A COM-PORT-OPTION command with its value (big-endian, as wide as the command takes).
    static std::vector<std::uint8_t> comPortCommand(std::uint8_t command, std::uint32_t value);

    // Takes bytes from the wire: data goes to data, answers owed to the server go to replies.
    void feed(const std::uint8_t* raw, std::size_t size, std::vector<std::uint8_t>* data,
              std::vector<std::uint8_t>* replies);

    // Whether the server agreed to an option on our side (DO) or on its own (WILL); refused
    // once it said DONT or WONT to what we asked for.
    bool weDo(std::uint8_t option) const { return local[option] == State::Yes; }
    bool theyDo(std::uint8_t option) const { return remote[option] == State::Yes; }
    bool weAreRefused(std::uint8_t option) const { return local[option] == State::Refused; }
    bool theyRefuse(std::uint8_t option) const { return remote[option] == State::Refused; }

    // The server's last answer to a COM-PORT-OPTION command; none until it answered.
    std::optional<std::uint32_t> answer(std::uint8_t command) const;
    void forgetAnswer(std::uint8_t command);

private:
    enum class State : std::uint8_t
    {
        No,
        Asked,
        Yes,
        Refused
    };
    enum class Phase : std::uint8_t
    {
        Data,
        Command,
        Option,
        Sub,
        SubIac
    };

    static bool weOffer(std::uint8_t option);
    static bool weAccept(std::uint8_t option);
    void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>* replies);
    void subnegotiation();

    std::array<State, 256> local{};  // options on our side
    std::array<State, 256> remote{}; // options on the server's side
    std::array<std::optional<std::uint32_t>, 256> answers{};
    Phase phase = Phase::Data;
    std::uint8_t verb = 0;
    std::vector<std::uint8_t> sub;
};
