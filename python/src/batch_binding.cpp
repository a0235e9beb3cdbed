#include "batch_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>

#include "interruptible.h"
#include "plugin_host.h"
#include "room/analysis/sound_file.h"
#include "room/batch/batch.h"
#include "zarn/jit.h"

namespace binding {
namespace {

namespace py = pybind11;

/// Runs the jobs of `text` (JSONL; `where` names it in messages, paths start at `folder`) into `out`.
py::dict run_batch(const std::string &text, const std::string &where, const std::string &folder,
                   const std::string &out, unsigned threads) {
    room::BatchSummary summary = interruptible([&] {
        room::Batch batch(room::parse_jobs(text, where, folder), out, "out");
        room::RunnerSettings settings;
        settings.threads = threads ? threads : unsigned(std::max<size_t>(1, jit_thread_count()));
        room::LocalFeed feed(batch);
        room::run_jobs(manager(), batch.jobs(), batch.out(), feed, settings);
        return batch.finish();
    });
    py::dict result;
    result["total"] = summary.total;
    result["done"] = summary.done;
    result["skipped"] = summary.skipped;
    result["failed"] = summary.failed;
    result["failures"] = summary.failures;
    result["summary"] = room::summary_text(summary);
    return result;
}

py::tuple read_sound(const std::string &path) {
    room::SoundChannel sound = room::read_sound_channel(path, std::nullopt);
    py::array_t<double> samples(sound.samples.size());
    std::copy(sound.samples.begin(), sound.samples.end(), samples.mutable_data());
    return py::make_tuple(samples, sound.sample_rate);
}

} // namespace

void bind_batch(py::module_ &m) {
    m.def("_batch", &run_batch, py::arg("text"), py::arg("where"), py::arg("folder"), py::arg("out"),
          py::arg("threads"));
    m.def("_read_sound", &read_sound, py::arg("path"));
}

} // namespace binding
