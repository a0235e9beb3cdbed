/*
 * `room batch`: many rooms in one run. The jobs of a JSONL file (or N drawn
 * at random within given ranges) run on every core, small ones several at
 * once, and their outputs go to DIR/<id>/ with DIR/index.jsonl; a rerun skips
 * what is done. Under mpirun the ranks share the jobs.
 */
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "commands.h"
#include "room/batch/batch.h"
#include "room/batch/random_rooms.h"
#include "files/atomic_file.h"
#include "room_options.h"
#include "session.h"
#include "zarn/jit.h"
#if ACOUSTIC_WITH_MPI
#include "room/mpi/mpi_batch.h"
#endif

namespace tool {
namespace {

namespace fs = std::filesystem;

// Zero and empty stand for "not given" here: random 0 means the jobs come from a file, an empty
// ranges means the built-in ones, and threads 0 leaves the choice to default_threads.
struct BatchArgs {
    std::string jobs, out, ranges;
    size_t random = 0;
    uint64_t seed = 1;
    unsigned threads = 0;
};

/// "room batch [#####     ] 50/100 jobs, 1 failed, 12.5 jobs/s, 4 s left" over itself on a terminal.
void show_batch_progress(const room::BatchProgress &p) {
    // Skipped jobs take no run time, so the rate and the bar leave them out while the count shows
    // them. With total 100, skipped 40, done 9 and failed 1 after 5 s, finished is 10 and to_run
    // 60: the text says 50/100 jobs, 2.0 jobs/s and 25 s left.
    size_t finished = p.done + p.failed, to_run = p.total - p.skipped;
    double rate = p.seconds > 0 ? double(finished) / p.seconds : 0;
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << finished + p.skipped << "/" << p.total << " jobs, " << p.failed
         << " failed, " << rate << " jobs/s";
    // The rate test avoids a division by zero, and finished < to_run keeps the unsigned difference
    // from wrapping.
    if (rate > 0 && finished < to_run)
        line << ", " << std::setprecision(0) << double(to_run - finished) / rate << " s left";
    // When every job was skipped, to_run is 0 and the bar is shown full instead of dividing 0 by
    // 0.
    show_progress("room batch", to_run ? double(finished) / double(to_run) : 1.0);
    // The trailing spaces cover the tail of a longer earlier line. The newline comes with the last
    // job, so that the summary starts on a line of its own.
    std::cerr << " " << line.str() << "   " << (finished == to_run ? "\n" : "") << std::flush;
}

// The jobs come from exactly one source, and an option belonging to the other source is refused
// rather than ignored. Under MPI each rank calls this for itself.
std::vector<room::Job> batch_jobs(const BatchArgs &args) {
    if (args.random > 0) {
        if (!args.jobs.empty())
            throw std::invalid_argument("--random: expected without a jobs file, whose jobs it would replace");
        room::RoomRanges ranges = args.ranges.empty() ? room::RoomRanges{} : room::load_room_ranges(args.ranges);
        return room::random_jobs(args.random, args.seed, ranges);
    }
    if (!args.ranges.empty())
        throw std::invalid_argument("--ranges: expected with --random N, whose rooms it bounds");
    if (args.jobs.empty())
        throw std::invalid_argument("room batch: expected a jobs file (JSONL) or --random N");
    return room::read_jobs(args.jobs);
}

// Splits this machine's threads between the ranks running on it: 16 threads and 4 ranks give 4
// each. With 4 threads and 8 ranks the division gives 0, which is raised to 1.
unsigned default_threads(unsigned ranks_here) {
    unsigned all = unsigned(std::max<size_t>(1, jit_thread_count()));
    return std::max(1u, all / std::max(1u, ranks_here));
}

// Prints to stderr and turns the summary into the exit status, 1 as soon as a single job failed.
int report(const room::BatchSummary &summary) {
    if (summary.failed == 0) {
        std::cerr << "acoustic-bsdf: room batch: " << room::summary_text(summary) << std::endl;
        return 0;
    }
    std::cerr << "acoustic-bsdf: room batch: " << room::summary_text(summary) << std::endl;
    for (const std::string &failure : summary.failures)
        std::cerr << "acoustic-bsdf: " << failure << std::endl;
    return 1;
}

// An unset variable gives 0, which is what an ordinary run hands to stop_after.
size_t stop_after_hook() {
    // For tests of resumption: the process kills itself after this many jobs.
    const char *text = std::getenv("ACOUSTIC_BSDF_BATCH_STOP_AFTER");
    return text ? size_t(std::strtoull(text, nullptr, 10)) : 0;
}

int run_local(const GlobalOptions &options, const BatchArgs &args) {
    room::Batch batch(batch_jobs(args), args.out);
    // Drawn rooms have no jobs file of their own, so the list is saved beside the outputs. It is
    // taken from the batch, which owns the jobs by now.
    if (args.random > 0)
        room::write_file_atomically((fs::path(args.out) / "jobs.jsonl").string(), room::jobs_jsonl(batch.jobs()));
    batch.stop_after = stop_after_hook();
    // The progress line redraws itself, which suits a terminal but would fill a log file with
    // fragments.
    if (isatty(STDERR_FILENO))
        batch.progress = show_batch_progress;
    kelvane::PluginManager manager;
    load_model_plugin(manager, options.plugin_path);
    room::RunnerSettings settings;
    settings.threads = args.threads ? args.threads : default_threads(1);
    // The feed works on the batch, and finish() is called once run_jobs has returned and no job is
    // left running.
    room::LocalFeed feed(batch);
    room::run_jobs(manager, batch.jobs(), batch.out(), feed, settings);
    return report(batch.finish());
}

#if ACOUSTIC_WITH_MPI
/// Every rank reads the same jobs; rank 0 holds the batch and hands them out.
int run_mpi(const GlobalOptions &options, const BatchArgs &args) {
    // Declared first and so destroyed last, after the batch and the plugin manager.
    room::mpi::Session session;
    std::vector<room::Job> jobs;
    // Filled on rank 0 alone; on the other ranks it stays empty and must not be dereferenced.
    std::optional<room::Batch> batch;
    kelvane::PluginManager manager;
    int failed = 0;
    try {
        jobs = batch_jobs(args);
        if (session.rank() == 0) {
            // The move empties rank 0's own list, so from here on it reads batch->jobs(), while
            // the other ranks keep using jobs.
            batch.emplace(std::move(jobs), args.out);
            if (args.random > 0)
                room::write_file_atomically((fs::path(args.out) / "jobs.jsonl").string(),
                                            room::jobs_jsonl(batch->jobs()));
            batch->stop_after = stop_after_hook();
            if (isatty(STDERR_FILENO))
                batch->progress = show_batch_progress;
        }
        load_model_plugin(manager, options.plugin_path);
    } catch (const std::exception &e) {
        // All ranks parse the same arguments, so a mistake in them would otherwise be printed once
        // per rank.
        if (session.rank() == 0)
            std::cerr << "acoustic-bsdf: " << e.what() << std::endl;
        // Recorded instead of returned, because every rank has to reach the max_over_ranks call
        // below for it to complete.
        failed = 1;
    }
    // No rank starts unless every one is ready, or the others would wait for it forever.
    if (session.max_over_ranks(failed))
        return 1;
    room::RunnerSettings settings;
    // Divides by the ranks on this machine, not by all of them: two machines with 4 ranks each
    // give every rank a quarter of its machine.
    settings.threads = args.threads ? args.threads : default_threads(unsigned(session.local_size()));
    int status = 0;
    try {
        if (session.rank() == 0) {
            room::mpi::LeaderFeed feed(session, *batch);
            room::run_jobs(manager, batch->jobs(), batch->out(), feed, settings);
            status = report(batch->finish());
        } else {
            room::mpi::FollowerFeed feed(session);
            room::run_jobs(manager, jobs, args.out, feed, settings);
        }
    } catch (const std::exception &e) {
        std::cerr << "acoustic-bsdf: rank " << session.rank() << ": " << e.what() << std::endl;
        // The other ranks may be waiting for a message from this one and could not reach the final
        // max_over_ranks, so the whole run is ended here.
        session.abort(1);
    }
    // Followers hold 0, so the maximum is rank 0's report and all ranks exit with the same code.
    return session.max_over_ranks(status);
}
#endif

} // namespace

void add_room_batch_command(CLI::App &room_command, const GlobalOptions &options) {
    auto args = std::make_shared<BatchArgs>();
    CLI::App *cmd = room_command.add_subcommand(
        "batch", "Simulate many rooms: the jobs of a JSONL file, or rooms drawn at random, into a folder");
    cmd->add_option("jobs", args->jobs, "JSONL file: one room job per line, keys as the room options");
    cmd->add_option("--out", args->out, "Folder of the outputs: DIR/<job id>/ and DIR/index.jsonl")->required();
    cmd->add_option("--random", args->random, "Draw N random rooms (shoeboxes and polygons) instead of a jobs file");
    cmd->add_option("--seed", args->seed, "With --random: the seed of the drawing")->capture_default_str();
    cmd->add_option("--ranges", args->ranges, "With --random: JSON ranges of sizes, materials and positions");
    cmd->add_option("--threads", args->threads,
                    "Threads of this process (0: ZARN_THREADS if set, else every core; under mpirun, shared "
                    "between the ranks of each machine)")
        ->capture_default_str();
    cmd->footer("Examples:\n"
                "  acoustic-bsdf room batch examples/batch.jsonl --out out/batch\n"
                "  acoustic-bsdf room batch --random 4 --seed 7 --ranges examples/room-ranges.json --out out/dataset\n"
                "  mpirun -np 4 --bind-to none acoustic-bsdf room batch examples/batch.jsonl --out out/batch-mpi\n"
                "Exit status: 0 every job done; 1 a job or the batch failed (the summary says which); 2 the "
                "command line cannot be parsed (unknown command or option, a value of the wrong type or out of "
                "its range).");
    cmd->callback([&options, args] {
        int status = 0;
#if ACOUSTIC_WITH_MPI
        if (room::mpi::launched_by_mpirun())
            status = run_mpi(options, *args);
        else
#endif
            status = run_local(options, *args);
        if (status != 0)
            throw CLI::RuntimeError(status); // the summary has said why
    });
}

} // namespace tool
