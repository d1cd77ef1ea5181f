// Reads a run report the way an outside tool would: Python's json must parse
// it whole, and it must stay within 8,388,607 bytes. Every leaf comes back
// under its dotted path ("seh.rip", "cpu.gpr.31"), lists also with ".length";
// null reads "null". A report that does not parse gives only "error".
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include "child_guard.h"

inline std::map<std::string, std::string> report_fields(const std::filesystem::path &report) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(report, ec);
    if (ec) return {{"error", "no report"}};
    if (size > 8388607) return {{"error", "report too large"}};
    static const char script[] =
        "import json,sys\n"
        "def walk(p, v):\n"
        "    if isinstance(v, dict):\n"
        "        for k, x in v.items(): walk(p + [k], x)\n"
        "    elif isinstance(v, list):\n"
        "        print('.'.join(p + ['length']) + '=' + str(len(v)))\n"
        "        for i, x in enumerate(v): walk(p + [str(i)], x)\n"
        "    else:\n"
        "        print('.'.join(p) + '=' + ('null' if v is None else str(v).replace(chr(10), ' ')))\n"
        "walk([], json.load(open(sys.argv[1], encoding='utf-8')))\n";
    const std::string command = std::string("python3 -c \"$VX_REPORT_SCRIPT\" '") + report.string() + "' 2>&1";
    ::setenv("VX_REPORT_SCRIPT", script, 1);
    int status = -1;
    const std::string out = guarded_output(command, &status);
    if (status != 0) return {{"error", out}};
    std::map<std::string, std::string> fields;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return fields;
}
