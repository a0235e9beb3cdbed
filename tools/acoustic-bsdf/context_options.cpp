#include "context_options.h"

#include <charconv>
#include <stdexcept>

#include "model/parameters/parameter_ranges.h"

namespace tool {

void ContextOptions::add_to(CLI::App &cmd) {
    cmd.add_option("--component", component, "Lobe to use: -1 both, 0 specular, 1 diffuse")->capture_default_str();
    cmd.add_option("--flags", flags, "Enabled lobe flags, hexadecimal (8 specular, 2 diffuse)")->capture_default_str();
}

kelvane::BSDFContext ContextOptions::context() const {
    model::check_component("--component", component);
    std::string digits = flags.rfind("0x", 0) == 0 || flags.rfind("0X", 0) == 0 ? flags.substr(2) : flags;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw std::invalid_argument("--flags: expected a hexadecimal number such as 0x8, got \"" + flags + "\"");
    return kelvane::lobe_context(component, value);
}

} // namespace tool
