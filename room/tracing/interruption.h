/*
 * Long work stopped from outside: another thread asks for it (the Python
 * package, when Ctrl-C comes during a call), and the tracers' loops, the
 * batch's runner, the fits' steps and the response analysis end at their
 * next check, within a fraction of a second, by throwing Interrupted. A
 * request stands, for every work in the process, until it is withdrawn.
 */
#pragma once

#include <stdexcept>

namespace room {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

void request_interruption();
void withdraw_interruption();
bool interruption_requested();

/// Throws Interrupted when an interruption is requested.
void throw_if_interrupted();

} // namespace room
