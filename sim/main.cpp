// SPDX-License-Identifier: GPL-3.0-or-later
// vure-sim: a virtual module on a pseudo-terminal. Prints the device path on its first line.
#include "link/addresslist.h"
#include "sim/virtualmoduleserver.h"
#include "version.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

// Writes the help text to the given stream: stdout when --help asks for it (exit 0), stderr after
// a bad argument (exit 2).
void usage(std::FILE* out)
{
    std::fputs(
        "usage: vure-sim [--help | --version] [--link PATH] [--silent] [--delay MS] "
        "[--corrupt-every N]\n"
        "                [--invalid-every N] [--stray N] [--hangup-after N]\n"
        "                [--silent-after N] [--corrupt-on N] [--stray-on N]\n"
        "                [--wrong-command-every N] [--refuse-status S [--refuse-type T]]\n"
        "                [--late-on N --late-ms MS] [--withhold-on N [--withhold-ms MS]]\n"
        "                [--corrupt-command C] [--drop-on N] [--delay-on N --delay-on-ms MS]\n"
        "                [--truncate-every N] [--ignore-writes-of T] [--integrator sum]\n"
        "                [--baud N] [--usb-frame-ms F] [--latency-ms L]\n"
        "                [--inertia X] [--friction Y] [--gain-scale Z]\n"
        "                [--two-mass RATIO HZ DAMPING [--backlash DEG]] [--noise RPM]\n"
        "                [--addresses LIST [--only-at A]] [--answer-as A]\n"
        "Serves a virtual module on a pseudo-terminal and prints its device path.\n"
        "  --link PATH         also make a symbolic link PATH to the device\n"
        "  --silent            never answer\n"
        "  --delay MS          answer MS milliseconds late\n"
        "  --corrupt-every N   give every Nth reply a wrong checksum\n"
        "  --invalid-every N   set bit 7 of the first byte of every Nth reply\n"
        "  --stray N           send N stray bytes before every reply\n"
        "  --hangup-after N    close the line after N replies, then exit\n"
        "  --silent-after N    stop answering after N replies\n"
        "  --corrupt-on N      give reply number N alone a wrong checksum\n"
        "  --stray-on N        send one stray byte before reply number N alone\n"
        "  --wrong-command-every N\n"
        "                      let every Nth reply echo another command number\n"
        "  --refuse-status S   refuse requests with status S and value 0\n"
        "  --refuse-type T     refuse only requests for parameter T\n"
        "  --late-on N         send reply number N late: its first byte at once ...\n"
        "  --late-ms MS        ... and the rest MS milliseconds later\n"
        "  --withhold-on N     hold reply number N back until the next request comes,\n"
        "                      then send it, and that request's reply MS ms later\n"
        "  --withhold-ms MS    ... (default 5)\n"
        "  --corrupt-command C give every reply to command C a wrong checksum\n"
        "  --drop-on N         lose reply number N: its request is carried out\n"
        "  --delay-on N        send reply number N whole, but late ...\n"
        "  --delay-on-ms MS    ... by MS milliseconds\n"
        "  --truncate-every N  cut every Nth reply short (its last four bytes never come)\n"
        "  --ignore-writes-of T\n"
        "                      answer writes and restores of parameter T as if taken,\n"
        "                      but keep the value held before\n"
        "  --baud N            take and send every byte at N baud (10 bits a byte)\n"
        "  --usb-frame-ms F    release replies only on F-millisecond frame boundaries\n"
        "  --latency-ms L      hold a reply L ms unless 62 bytes wait, as a USB-serial\n"
        "                      adapter's latency timer does\n"
        "  --inertia X         the motor's load has X times the inertia (default 1)\n"
        "  --friction Y        ... Y times the friction (default 1)\n"
        "  --gain-scale Z      one unit of a loop gain parameter does Z times as much\n"
        "  --two-mass RATIO HZ DAMPING\n"
        "                      couple a load of RATIO times the rotor's inertia through a\n"
        "                      spring: the pair resonates at HZ with damping ratio DAMPING\n"
        "                      (the module sees only the rotor)\n"
        "  --addresses LIST    several modules on the line (\"1,3,7\", \"1-4\"), each with its\n"
        "                      own parameters and motor, answering its own address alone\n"
        "                      (default: one module, at address 1)\n"
        "  --only-at A         the faults above hold for requests to address A alone\n"
        "  --answer-as A       every reply names module address A, whichever was addressed\n"
        "  --backlash DEG      with --two-mass: DEG degrees of play in the coupling\n"
        "  --noise RPM         every reading of ActualVelocity carries noise of RPM\n"
        "                      standard deviation\n"
        "  --integrator sum    the velocity loop's integrator sums the error whatever\n"
        "                      VelocityI is, and VelocityI multiplies the sum\n"
        "Exit codes:\n"
        "  0        ended by a signal or a hang-up (--hangup-after)\n"
        "  1        no pseudo-terminal or link could be made\n"
        "  2        usage error\n",
        out);
}

// Takes a factor only if the whole text is a number from 0.001 to 1000. For example "2.5" gives
// 2.5, while "2.5x", "0" and "" are refused. A NaN fails too, because every comparison with it is
// false.
bool parseFactor(const char* text, double* value)
{
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // An empty string leaves end at the start, but *end is then the terminator, so the separate
    // !*text test is what refuses it.
    if (!*text || *end || !(parsed >= 0.001 && parsed <= 1000.0))
        return false;
    *value = parsed;
    return true;
}

// Takes a count only if the whole text is a base-10 integer from 0 to 1000000. "-1" and "12abc"
// are refused. An out-of-range long from strtol is also refused by the upper bound.
bool parseCount(const char* text, int* value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!*text || *end || parsed < 0 || parsed > 1000000)
        return false;
    *value = int(parsed);
    return true;
}

} // namespace

// Parses the options into the fault, line-timing and plant settings and the address list. It then
// serves the module on a pseudo-terminal until a stop signal or a hang-up, and exits 0 either way.
int main(int argc, char** argv)
{
    VirtualModuleServer::Faults faults;
    VirtualModuleServer::LineTiming timing;
    VirtualModule::Plant plant;
    // Without --addresses there is a single module, at VirtualModule::ModuleAddress.
    std::vector<std::uint8_t> addresses{VirtualModule::ModuleAddress};
    std::string link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options that take a value consume it with ++i, so hasValue guards against reading past
        // argv.
        const bool hasValue = i + 1 < argc;
        // Integer options only choose a target here; the shared check after the chain reads and
        // validates their value. An unknown option leaves target null and is reported as a bad
        // argument.
        int* target = nullptr;
        // Help and version end the program at once, so options after them are never checked.
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--version" || arg == "-v") {
            std::printf("vure-sim %d.%d (build %d)\n", vureversion::Major, vureversion::Minor,
                        vureversion::Build);
            return 0;
        } else if (arg == "--silent") {
            faults.silent = true;
            continue;
        } else if (arg == "--link" && hasValue) {
            link = argv[++i];
            continue;
        } else if (arg == "--inertia" || arg == "--friction" || arg == "--gain-scale") {
            double* factor = arg == "--inertia"    ? &plant.inertia
                             : arg == "--friction" ? &plant.friction
                                                   : &plant.gainScale;
            // The value is taken only after the option has chosen which of the three plant factors
            // it sets; a bad value exits with 2.
            if (!hasValue || !parseFactor(argv[++i], factor)) {
                std::fprintf(stderr, "vure-sim: %s needs a factor from 0.001 to 1000\n",
                             arg.c_str());
                return 2;
            }
            continue;
        } else if (arg == "--noise") {
            char* end = nullptr;
            // The value is peeked at argv[i + 1] and consumed (++i) only once valid. The -1 used
            // when there is no value always fails the range test.
            const double rpm = hasValue ? std::strtod(argv[i + 1], &end) : -1;
            if (!hasValue || !*argv[i + 1] || *end || !(rpm >= 0 && rpm <= 10000)) {
                std::fprintf(stderr, "vure-sim: --noise needs a deviation from 0 to 10000 rpm\n");
                return 2;
            }
            plant.readNoise = rpm;
            ++i;
            continue;
        } else if (arg == "--backlash") {
            char* end = nullptr;
            const double deg = hasValue ? std::strtod(argv[i + 1], &end) : -1;
            if (!hasValue || !*argv[i + 1] || *end || !(deg >= 0 && deg <= 360)) {
                std::fprintf(stderr, "vure-sim: --backlash needs degrees from 0 to 360\n");
                return 2;
            }
            plant.backlashDeg = deg;
            ++i;
            continue;
        } else if (arg == "--addresses") {
            // AddressList::parse yields no value for unparsable text; an empty list is refused as
            // well, since a server with no module could answer nothing.
            const auto parsed =
                hasValue ? AddressList::parse(QString::fromLocal8Bit(argv[i + 1])) : std::nullopt;
            if (!parsed || parsed->empty()) {
                std::fprintf(stderr, "vure-sim: --addresses needs a list of addresses from 0 to "
                                     "255, such as 1,3,7 or 1-4\n");
                return 2;
            }
            addresses = *parsed;
            ++i;
            continue;
        } else if (arg == "--two-mass") {
            char* end = nullptr;
            // All three values must follow. With argc 5 and i 1, 4 < 5 holds and argv[2] to
            // argv[4] are read.
            bool ok = i + 3 < argc;
            double values[3] = {0, 0, 0};
            for (int k = 0; ok && k < 3; ++k) {
                values[k] = std::strtod(argv[i + 1 + k], &end);
                // isfinite refuses "inf" and "nan", which strtod accepts.
                ok = *argv[i + 1 + k] && !*end && std::isfinite(values[k]);
            }
            if (!ok || !(values[0] >= 0.01 && values[0] <= 100) ||
                !(values[1] >= 0.1 && values[1] <= 2000) || !(values[2] >= 0 && values[2] <= 10)) {
                std::fprintf(stderr, "vure-sim: --two-mass needs RATIO (0.01 to 100), HZ (0.1 to "
                                     "2000) and DAMPING (0 to 10)\n");
                return 2;
            }
            plant.loadRatio = values[0];
            plant.loadHz = values[1];
            plant.loadDamping = values[2];
            // Skips the three values just read; the loop's ++i then moves past the last one.
            i += 3;
            continue;
        } else if (arg == "--delay") {
            // A repeated option overrides the earlier one, since each occurrence writes the same
            // field. For example "--delay 50 --delay 80" leaves delayMs at 80.
            target = &faults.delayMs;
        } else if (arg == "--corrupt-every") {
            target = &faults.corruptChecksumEvery;
        } else if (arg == "--invalid-every") {
            target = &faults.invalidReplyEvery;
        } else if (arg == "--stray") {
            target = &faults.strayBytes;
        } else if (arg == "--hangup-after") {
            target = &faults.hangUpAfter;
        } else if (arg == "--silent-after") {
            target = &faults.silentAfter;
        } else if (arg == "--corrupt-on") {
            target = &faults.corruptChecksumOn;
        } else if (arg == "--stray-on") {
            target = &faults.strayBeforeReply;
        } else if (arg == "--wrong-command-every") {
            target = &faults.wrongCommandEvery;
        } else if (arg == "--refuse-status") {
            target = &faults.refuseStatus;
        } else if (arg == "--refuse-type") {
            target = &faults.refuseType;
        } else if (arg == "--late-on") {
            target = &faults.lateReplyOn;
        } else if (arg == "--late-ms") {
            target = &faults.lateMs;
        } else if (arg == "--withhold-on") {
            target = &faults.withholdOn;
        } else if (arg == "--withhold-ms") {
            target = &faults.withholdMs;
        } else if (arg == "--corrupt-command") {
            target = &faults.corruptCommand;
        } else if (arg == "--drop-on") {
            target = &faults.dropOn;
        } else if (arg == "--delay-on") {
            target = &faults.delayOn;
        } else if (arg == "--delay-on-ms") {
            target = &faults.delayOnMs;
        } else if (arg == "--truncate-every") {
            target = &faults.truncateEvery;
        } else if (arg == "--ignore-writes-of") {
            target = &faults.ignoreWritesOf;
        } else if (arg == "--integrator") {
            // Only the literal word "sum" is accepted; this is the one textual value among the
            // options.
            if (!hasValue || std::string(argv[i + 1]) != "sum") {
                std::fprintf(stderr, "vure-sim: --integrator takes sum\n");
                return 2;
            }
            ++i;
            plant.summingIntegrator = true;
            continue;
        } else if (arg == "--only-at") {
            target = &faults.onlyAt;
        } else if (arg == "--answer-as") {
            target = &faults.answerAs;
        } else if (arg == "--baud") {
            target = &timing.baud;
        } else if (arg == "--usb-frame-ms") {
            target = &timing.usbFrameMs;
        } else if (arg == "--latency-ms") {
            target = &timing.latencyMs;
        }
        // The value is consumed with ++i before parsing, so on success the next loop turn starts
        // after it. For example "--delay 50" sets faults.delayMs to 50, but "--delay" as the last
        // argument, or "--delay -5", exits with 2.
        if (!target || !hasValue || !parseCount(argv[++i], target)) {
            std::fprintf(stderr, "vure-sim: bad argument: %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }

    // Block the stop signals in every thread; the main thread takes them with sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask, so it must be set before the server is made and
    // started. Otherwise SIGINT could land on a server thread and end the process without the link
    // being removed.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Faults, line timing and addresses are all set before start, and the same plant goes to every
    // module, so each address simulates an identical motor.
    VirtualModuleServer server(faults);
    server.setLineTiming(timing);
    server.setAddresses(addresses);
    for (const std::uint8_t address : addresses)
        server.moduleAt(address)->setPlant(plant);
    std::string error;
    // Failing to start exits with 1 and the server's own explanation of the error.
    if (!server.start(&error)) {
        std::fprintf(stderr, "vure-sim: cannot open a pseudo-terminal: %s\n", error.c_str());
        return 1;
    }
    if (!link.empty()) {
        ::unlink(link.c_str());
        // A failure here also exits with 1, after the server has started, with the system's reason
        // in the message.
        if (::symlink(server.devicePath().c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "vure-sim: cannot link %s: %s\n", link.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // The device path is the first line of output. The flush matters when stdout is a pipe, which
    // is fully buffered: a parent waiting for the path would otherwise never see it.
    std::printf("%s\n", server.devicePath().c_str());
    std::fflush(stdout);

    // A 100 ms wait bounds how long a hang-up from --hangup-after goes unnoticed.
    const struct timespec tick = {0, 100 * 1000 * 1000};
    while (!server.hungUp()) {
        // On timeout sigtimedwait returns -1, and the loop goes back to check hungUp; only SIGINT
        // or SIGTERM break it.
        const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM)
            break;
    }
    // The server is stopped before the link is removed, and both endings, by signal or by hang-up,
    // exit with 0 as the help text says.
    server.stop();
    if (!link.empty())
        ::unlink(link.c_str());
    return 0;
}
