/*
 * Many rooms at once, as a user runs them: the tool itself, as processes.
 *
 * 1. 1000 shoebox jobs of 10^4 rays through one `room batch` on every core,
 *    against the same jobs as separate `room` runs, one after the other, each
 *    on every core (its start, plugin loading and trace paid per room). The
 *    separate runs are sampled: 100 of the 1000, evenly spaced, timed and
 *    scaled to 1000, which the table says.
 * 2. The batch on 4 MPI ranks on this machine against 1 rank, both started
 *    by mpirun, each rank with the same threads (a quarter of the cores: four
 *    ranks are four machines of that size), as the share of linear speed-up
 *    in jobs per second.
 *
 * Beside each ratio of wall times, the details give the processor time the
 * processes took and how many cores they kept busy: on a machine that other
 * work shares, the wall times say what the machine gave, the processor
 * times what the work cost.
 *
 * A cluster of N machines gives about N times the jobs per second of one
 * while rank 0 keeps up: it hands out each job and appends its index line
 * (tens of microseconds a job), so for jobs of 0.1 s it serves thousands of
 * ranks; what limits it first is the shared file system, to which every
 * rank writes its jobs' outputs, and the jobs file every rank reads.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "figures.h"

namespace {

namespace fs = std::filesystem;
using bench::load_average, bench::number;

constexpr size_t jobs = 1000, sampled_runs = 100, scaling_jobs = 240;

struct Room {
    double length, width, height, absorption;
    uint64_t seed;
};

/// The rooms: sizes and absorption spread evenly (a fixed sequence, not random, so every run has them).
std::vector<Room> rooms() {
    std::vector<Room> out;
    for (size_t i = 0; i < jobs; ++i) {
        double u = double((i * 37) % jobs) / jobs, v = double((i * 61) % jobs) / jobs;
        out.push_back({5 + 3 * u, 4 + 2 * v, 2.5 + double(i % 10) / 10, 0.1 + 0.3 * double((i * 13) % 100) / 100,
                       i + 1});
    }
    return out;
}


fs::path scratch() {
    static fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("bench_batch_" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::ofstream file(d / "jobs.jsonl");
        std::ofstream few(d / "scaling.jsonl");
        size_t n = 0;
        for (const Room &r : rooms()) {
            std::string line = "{\"shoebox\": [" + number(r.length) + ", " + number(r.width) + ", " + number(r.height) +
                               "], \"absorption\": " + number(r.absorption) +
                               ", \"scattering\": 0.5, \"sources\": [[1, 1, 1.5]], \"receivers\": [[" +
                               number(r.length - 1.5) + ", " + number(r.width - 1.2) + ", 1.2]], \"rays\": 10000, "
                               "\"seed\": " + std::to_string(r.seed) + "}\n";
            file << line;
            if (n++ < scaling_jobs)
                few << line;
        }
        return d;
    }();
    return dir;
}

/// The processor time of every child process waited for so far, s.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](timeval t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
    double seconds = 0, cpu_seconds = 0;
    Timing &operator+=(const Timing &t) {
        seconds += t.seconds, cpu_seconds += t.cpu_seconds;
        return *this;
    }
};

/// Runs the shell command: the time it took, and the processor time of its processes (on a busy machine
/// the wall time says what the machine gave, the processor time what the work took). A failure stops the
/// benchmark with its message.
Timing timed(const std::string &command, benchmark::State &state) {
    double cpu = children_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    Timing t{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
             children_cpu_seconds() - cpu};
    if (status != 0)
        state.SkipWithError(("failed: " + command).c_str());
    return t;
}


std::string tool() { return std::string("'") + ACOUSTIC_BSDF_TOOL_PATH + "'"; }

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

void batch_against_separate_runs(benchmark::State &state) {
    fs::path dir = scratch();
    std::vector<Room> all = rooms();
    Timing batch, separate;
    for (auto _ : state) {
        fs::remove_all(dir / "out");
        batch = timed(tool() + " room batch " + (dir / "jobs.jsonl").string() + " --out " + (dir / "out").string() +
                          " 2>/dev/null",
                      state);
        Timing sample;
        for (size_t k = 0; k < sampled_runs; ++k) {
            const Room &r = all[k * (jobs / sampled_runs)];
            sample += timed(tool() + " room --shoebox " + number(r.length) + "," + number(r.width) + "," +
                                number(r.height) + " --absorption " + number(r.absorption) +
                                " --scattering 0.5 --source 1,1,1.5 --receiver " + number(r.length - 1.5) + "," +
                                number(r.width - 1.2) + ",1.2 --rays 10000 --seed " + std::to_string(r.seed) +
                                " --json >" + (dir / "single.json").string() + " 2>/dev/null",
                            state);
        }
        double scale = double(jobs) / double(sampled_runs);
        separate = {sample.seconds * scale, sample.cpu_seconds * scale};
        state.SetIterationTime(batch.seconds);
    }
    double ratio = separate.seconds / batch.seconds;
    state.counters["batch_jobs_per_second"] = double(jobs) / batch.seconds;
    state.counters["separate_jobs_per_second"] = double(jobs) / separate.seconds;
    state.counters["batch_over_separate"] = ratio;
    state.counters["cores_busy_in_batch"] = batch.cpu_seconds / batch.seconds;
    bench::report_figure("batch_over_separate_runs_jobs_per_second", ratio,
                         number(double(jobs) / batch.seconds) + " jobs/s in one batch against " +
                             number(double(jobs) / separate.seconds) + " jobs/s of separate runs (" +
                             std::to_string(sampled_runs) + " of the 1000 timed and scaled); processor time per "
                             "job " + number(separate.cpu_seconds / batch.cpu_seconds) +
                             "x less in the batch, which kept " + number(batch.cpu_seconds / batch.seconds) +
                             " of " + std::to_string(cores()) + " cores busy at a load of " + load_average());
}

void four_ranks_against_one(benchmark::State &state) {
#ifndef ACOUSTIC_MPIEXEC
    state.SkipWithError("built without MPI");
    bench::report_figure("batch_four_ranks_over_linear", std::nullopt, "", "not measured: built without MPI");
#else
    fs::path dir = scratch();
    unsigned threads = std::max(1u, cores() / 4);
    std::string batch = " room batch " + (dir / "scaling.jsonl").string() + " --threads " + std::to_string(threads);
    std::string mpirun = std::string("OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 "
                                     "OMPI_MCA_btl_vader_single_copy_mechanism=none ") +
                         ACOUSTIC_MPIEXEC + " --oversubscribe --bind-to none -np ";
    Timing one, four;
    for (auto _ : state) {
        fs::remove_all(dir / "one");
        fs::remove_all(dir / "four");
        // One rank is started by mpirun too, so that both pay the launcher's start-up and the ratio is the ranks'.
        one = timed(mpirun + "1 " + tool() + batch + " --out " + (dir / "one").string() + " 2>/dev/null", state);
        four = timed(mpirun + "4 " + tool() + batch + " --out " + (dir / "four").string() + " 2>/dev/null", state);
        state.SetIterationTime(four.seconds);
    }
    double share = one.seconds / four.seconds / 4;
    state.counters["one_rank_jobs_per_second"] = double(scaling_jobs) / one.seconds;
    state.counters["four_ranks_jobs_per_second"] = double(scaling_jobs) / four.seconds;
    state.counters["share_of_linear"] = share;
    state.counters["processor_time_share"] = one.cpu_seconds / four.cpu_seconds;
    bench::report_figure("batch_four_ranks_over_linear", share,
                         number(double(scaling_jobs) / four.seconds) + " jobs/s on 4 ranks against " +
                             number(double(scaling_jobs) / one.seconds) + " on 1, " + std::to_string(threads) +
                             " threads per rank, " + std::to_string(scaling_jobs) + " jobs of 10^4 rays; the " +
                             "ranks kept " + number(four.cpu_seconds / four.seconds) + " cores busy against " +
                             number(one.cpu_seconds / one.seconds) + " (of " + std::to_string(4 * threads) + " and " +
                             std::to_string(threads) + " threads), and took " +
                             number(four.cpu_seconds / one.cpu_seconds) + "x the processor time of one; load " +
                             load_average());
#endif
}

BENCHMARK(batch_against_separate_runs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(four_ranks_against_one)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(scratch());
    return 0;
}
