// The host's own table of the variables its actions change. Activation may run
// on the launcher's threads, where setenv would race every reader of the
// process environment; children get the table as their explicit environment
// and the process environment follows only on the main thread.
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "vexilcast_codegen_host.h"

extern char **environ;

namespace vx_codegen {

namespace {

struct HostVariable {
    std::string value;
    std::optional<std::string> before;  // the process's value when the host first set it
    bool published = false;
};

std::mutex g_env_lock;
std::map<std::string, HostVariable, std::less<>> g_env_table;

std::optional<std::string> process_value(const std::string &name) {
    const char *value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::string codegen_env_get(std::string_view name) {
    {
        std::lock_guard<std::mutex> guard(g_env_lock);
        const auto found = g_env_table.find(name);
        if (found != g_env_table.end()) return found->second.value;
    }
    return process_value(std::string(name)).value_or(std::string());
}

std::string codegen_env_before(std::string_view name) {
    {
        std::lock_guard<std::mutex> guard(g_env_lock);
        const auto found = g_env_table.find(name);
        if (found != g_env_table.end()) return found->second.before.value_or(std::string());
    }
    return process_value(std::string(name)).value_or(std::string());
}

void codegen_env_set(std::string_view name, std::string_view value) {
    std::lock_guard<std::mutex> guard(g_env_lock);
    const auto found = g_env_table.find(name);
    if (found != g_env_table.end()) {
        found->second.value.assign(value);
        found->second.published = false;
        return;
    }
    HostVariable entry;
    entry.value.assign(value);
    entry.before = process_value(std::string(name));
    g_env_table.emplace(std::string(name), std::move(entry));
}

std::vector<std::string> codegen_environment() {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> guard(g_env_lock);
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (g_env_table.find(text.substr(0, text.find('='))) == g_env_table.end()) out.emplace_back(text);
    }
    for (const auto &[name, variable] : g_env_table) out.push_back(name + "=" + variable.value);
    return out;
}

void codegen_env_publish() {
    std::lock_guard<std::mutex> guard(g_env_lock);
    for (auto &[name, variable] : g_env_table) {
        if (variable.published) continue;
        setenv(name.c_str(), variable.value.c_str(), 1);
        variable.published = true;
    }
}

void codegen_env_forget() {
    std::lock_guard<std::mutex> guard(g_env_lock);
    g_env_table.clear();
}

}  // namespace vx_codegen
