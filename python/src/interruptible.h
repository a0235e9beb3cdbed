/*
 * Long calls that Ctrl-C stops: the work runs on a thread of its own without
 * the interpreter's lock while the calling thread checks for signals every
 * 50 ms; a signal whose handler raises (KeyboardInterrupt) asks the work to
 * stop at its next check, and once it has stopped, the exception goes on.
 */
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "room/tracing/interruption.h"

namespace binding {

/// `work()`'s result; Ctrl-C (or another call's interruption) raises KeyboardInterrupt instead.
template <class Work> auto interruptible(Work &&work) -> decltype(work()) {
    namespace py = pybind11;
    std::optional<decltype(work())> result;
    std::exception_ptr failure;
    bool signalled = false;
    {
        py::gil_scoped_release release;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
            done.store(true);
        });
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (signalled)
                continue;
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) { // the handler's exception is now set
                signalled = true;
                room::request_interruption();
            }
        }
        worker.join();
        if (signalled)
            room::withdraw_interruption();
    }
    if (signalled)
        throw py::error_already_set();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const room::Interrupted &) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
    }
    return std::move(*result);
}

} // namespace binding
