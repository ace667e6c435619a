// What the bench programs print about the machine they ran on.
#pragma once

#include <string>

/// One line: system, host, release, architecture, CPU model, online cores and the date.
std::string machine_line();

/// The three load averages, or "n/a".
std::string load_average();

/// The local date and time with its zone.
std::string now_text();
