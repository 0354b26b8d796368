// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/tunebenchmark.h"

#include "bench/benchmodule.h"
#include "link/serialusbcommandhandler.h"
#include "monitor/frequencysweep.h"
#include "monitor/looptuner.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

// Each plant gets a fresh module, and the plant is set before start(), so no tuning sees another's
// state.
bool tuneOnce(double inertia, double readNoise)
{
    BenchModule module;
    VirtualModule::Plant plant;
    plant.inertia = inertia;
    plant.readNoise = readNoise;
    module.module().module().setPlant(plant);
    if (!module.start())
        return false;
    LoopTuner::Request request;
    // Asks for 10 % overshoot and for the result to be applied.
    request.overshootPct = 10;
    request.apply = true;
    LoopTuner tuner(module.handler(), request);
    QElapsedTimer timer;
    timer.start();
    const LoopTuner::Outcome outcome = tuner.run();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Sums the settling of the valid experiments in seconds; 12 s of tuning against 0.8 s of
    // settling prints 15.0 times.
    double settling = 0;
    for (const LoopTuner::Outcome::Tried& t : outcome.tried)
        settling += t.figures.valid ? t.figures.settlingMs / 1000 : 0;
    std::printf("tune velocity, inertia %.0f, read noise %.0f rpm: %s in %.1f s, %d experiments, "
                "their settling %.2f s: %.1f times it; verified overshoot %.1f %%, settling "
                "%.1f ms\n",
                inertia, readNoise,
                outcome.kind == LoopTuner::Outcome::Kind::Applied ? "applied" : "not applied",
                seconds, outcome.experiments, settling, settling > 0 ? seconds / settling : 0,
                outcome.verification ? outcome.verification->overshootPct : 0,
                outcome.verification ? outcome.verification->settlingMs : 0);
    // True even when nothing was applied; only a module that fails to start returns false.
    return true;
}

} // namespace

int TuneBenchmark::run(QStringList arguments)
{
    // The command takes no arguments at all.
    if (!arguments.isEmpty()) {
        std::fprintf(stderr, "usage: vure-bench tune\n");
        return 2;
    }
    // A baseline plant, one with ten times its inertia, and one with 10 rpm of read noise.
    for (const auto& [inertia, noise] : {std::pair{1.0, 0.0}, {10.0, 0.0}, {1.0, 10.0}})
        if (!tuneOnce(inertia, noise))
            return 1;
    // The sweep runs on a module of its own, with its default plant.
    BenchModule module;
    if (!module.start())
        return 1;
    FrequencySweep::Plan plan;
    plan.fromHz = 1;
    plan.toHz = 60;
    plan.amplitude = 100;
    plan.offset = 500;
    QElapsedTimer timer;
    timer.start();
    const FrequencySweep::Outcome sweep = FrequencySweep(module.handler(), plan).run();
    std::printf("bode velocity 1-60 Hz, 16 points: %.1f s, %.0f sample pairs/s, bandwidth %.2f "
                "Hz\n",
                double(timer.nsecsElapsed()) / 1e9, sweep.pairsPerSecond,
                sweep.figures.bandwidthHz.value_or(0));
    // The exit status follows the sweep; the tunings only fail the run when a module does not
    // start.
    return sweep.kind == FrequencySweep::Outcome::Kind::Measured ? 0 : 1;
}
