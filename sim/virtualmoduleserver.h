// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/zevaframe.h"
#include "sim/virtualmodule.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves a VirtualModule on a pseudo-terminal from a thread of its own, so that a host opens
// devicePath() like any serial port. Faults can be injected to try the host's error paths.
class VirtualModuleServer
{
public:
    struct Faults
    {
        bool silent = false;          // never answer
        int delayMs = 0;              // answer this late
        int corruptChecksumEvery = 0; // every Nth reply carries a wrong checksum
        int invalidReplyEvery = 0;    // every Nth reply has bit 7 of its first byte set
        int strayBytes = 0;           // this many stray bytes before every reply
        int hangUpAfter = 0;          // close the line after this many replies
        int silentAfter = 0;          // stop answering after this many replies
        int corruptChecksumOn = 0;    // reply number N alone carries a wrong checksum
        int strayBeforeReply = 0;     // one stray byte before reply number N alone
        int wrongCommandEvery = 0;    // every Nth reply echoes another command number
        int refuseStatus = 0;         // answer with this status and value 0 (0: never refuse)
        int refuseType = -1;          // ... requests for this parameter only (-1: every request)
        int lateReplyOn = 0;          // reply number N: its first byte at once, the rest late
        int lateMs = 0;               // ... by this many milliseconds
        int withholdOn = 0; // reply number N is held back until the next request arrives, then
                            // sent, and the next reply withholdMs after it
        int withholdMs = 5;
        int corruptCommand = -1; // every reply to this command carries a wrong checksum
        int dropOn = 0;          // reply number N is lost: the request is carried out, unanswered
        int delayOn = 0;         // reply number N comes whole, delayOnMs late
        int delayOnMs = 0;
        int truncateEvery = 0;   // every Nth reply is cut short: its last four bytes never come
        int ignoreWritesOf = -1; // writes and restores of this parameter are answered as if
                                 // taken, the value held before kept
        int answerAs = -1;       // replies name this module address, not the one addressed
        int onlyAt = -1;         // the faults hold for requests to this address alone
    };

    // How the line between host and module behaves in time; all off: pseudo-terminal speed.
    struct LineTiming
    {
        int baud = 0;       // every byte taken and sent at 10 bits per byte at this rate
        int usbFrameMs = 0; // replies leave only on frame boundaries of this length
        int latencyMs = 0;  // replies wait this long in the adapter unless 62 bytes are waiting

        // The time one byte takes on the line, or zero.
        std::chrono::nanoseconds byteTime() const;
    };

    VirtualModuleServer();
    explicit VirtualModuleServer(const Faults& faults);
    ~VirtualModuleServer();
    VirtualModuleServer(const VirtualModuleServer&) = delete;
    VirtualModuleServer& operator=(const VirtualModuleServer&) = delete;

    // Opens the pseudo-terminal and starts answering. False, with a reason, on failure.
    bool start(std::string* error = nullptr);
    void stop();

    const std::string& devicePath() const { return path; }
    // The module at the first address (1 unless set otherwise).
    VirtualModule& module() { return model; }
    // Several modules on one line, before start(): each answers its own address alone, with
    // its own parameters and motor; a frame for an address nobody has goes unanswered.
    void setAddresses(const std::vector<std::uint8_t>& addresses);
    // The module at address; none there.
    VirtualModule* moduleAt(std::uint8_t address);

    void setFaults(const Faults& faults);
    // Once a request that trigger accepts arrives, the faults make returns take over; make gets
    // the number this request's reply will have. Judged on the server's thread as each request
    // arrives: no reply slips past, however busy the host.
    void setFaultsOnRequest(std::function<bool(const zeva::Frame& request)> trigger,
                            std::function<Faults(int reply)> make);
    // Replies sent so far: for a fault on the next one.
    int replyCount() const;
    void setLineTiming(const LineTiming& timing);
    // Every request frame received so far, in order.
    std::vector<zeva::Frame> receivedFrames() const;
    void clearReceivedFrames();
    // Writes bytes to the host as they are, outside any exchange.
    void sendRaw(const std::vector<std::uint8_t>& bytes);
    bool hungUp() const { return hangUpDone; }
    // The rate the line was set to from the host's side (a pseudo-terminal keeps it): -1 when
    // it cannot be read.
    int lineRate() const;
    // When the server started, and when each reply left it since (the last byte written).
    std::chrono::steady_clock::time_point startTime() const { return started; }
    std::vector<std::chrono::steady_clock::time_point> replyTimes() const;
    // The replies sent, in order, as they went out (faults included).
    std::vector<zeva::Frame> sentReplies() const;
    // Stops the motor's clock, so that live values hold still (tests of the link).
    void freezeMotor(bool frozen) { motorFrozen = frozen; }

private:
    void serve();
    void answer(const zeva::Frame& request, std::chrono::steady_clock::time_point arrived);
    // Sends bytes as the line would: paced from the moment from (or now, when later), held by
    // the adapter, released on frames.
    void transmit(const std::vector<std::uint8_t>& bytes, const LineTiming& line,
                  std::chrono::steady_clock::time_point from = {});
    void writeAll(const std::uint8_t* data, std::size_t size);
    void hangUp();

    VirtualModule model;
    std::vector<std::unique_ptr<VirtualModule>> others; // on the same line, after model
    Faults faults;
    std::function<bool(const zeva::Frame&)> faultTrigger;
    std::function<Faults(int)> makeFaults;
    LineTiming timing;
    mutable std::mutex mutex; // guards faults, received, replies
    std::vector<zeva::Frame> received;
    std::vector<std::chrono::steady_clock::time_point> sent;
    std::vector<zeva::Frame> sentFrames;
    // A reply to a request received before the last clear is not logged after it.
    std::uint64_t clears = 0;
    int replies = 0;
    std::vector<std::uint8_t> heldBack; // a withheld reply, sent before the next one
    int master = -1;
    int slave = -1;
    int wakePipe[2] = {-1, -1};
    std::string path;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<bool> hangUpDone{false};
    std::atomic<bool> motorFrozen{false};
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};
