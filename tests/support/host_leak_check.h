/*
 * The leak check for tests that call the model through the host: the plugin
 * is loaded before counting, so what loading it makes is not a leak.
 */
#pragma once

#include "leak_check.h"
#include "plugin_host.h"

namespace test_support {

class HostLeakCheck : public LeakCheck {
protected:
    void SetUp() override {
        support::manager();
        LeakCheck::SetUp();
    }
};

} // namespace test_support
