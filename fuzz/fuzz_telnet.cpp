// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as what a port server sends, in arbitrary pieces, through the Telnet decoder,
// with a module's data escaped among them: the data comes out exactly, whatever the server's
// commands around it, and every answer owed is a whole three-byte negotiation.
#include "link/telnetcodec.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte splits the input: commands from the server, then the module's data.
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* commands = data + 1;
    const std::size_t commandSize = split;
    const std::uint8_t* payload = data + 1 + split;
    const std::size_t payloadSize = size - 1 - split;

    TelnetCodec codec;
    std::vector<std::uint8_t> out, replies;
    codec.opening();
    // Whatever the commands were, a whole command sequence ends where the data starts: close any
    // subnegotiation left open and any command half sent.
    std::vector<std::uint8_t> stream(commands, commands + commandSize);
    stream.insert(stream.end(),
                  {TelnetCodec::Iac, TelnetCodec::Se, TelnetCodec::Iac, TelnetCodec::Se});
    std::vector<std::uint8_t> discarded;
    codec.feed(stream.data(), stream.size(), &discarded, &replies);
    // The data, escaped, fed in pieces of every size the input suggests.
    const std::vector<std::uint8_t> wire = TelnetCodec::escape(payload, payloadSize);
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < wire.size()) {
        const std::size_t n = std::min(piece, wire.size() - at);
        codec.feed(wire.data() + at, n, &out, &replies);
        at += n;
        piece = piece % 7 + 1;
    }
    if (out != std::vector<std::uint8_t>(payload, payload + payloadSize))
        std::abort();
    if (replies.size() % 3 != 0)
        std::abort();
    for (std::size_t i = 0; i < replies.size(); i += 3)
        if (replies[i] != TelnetCodec::Iac || replies[i + 1] < TelnetCodec::Will)
            std::abort();
    return 0;
}
