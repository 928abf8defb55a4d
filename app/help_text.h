// The usage, help and version texts. The help lists every option from the
// table of options (app/options.h).
#pragma once

#include "app/settings.h"

// The usage text on standard error, as printed for too few arguments.
void print_usage(const char* program);
// The usage text and every option, on standard output.
void print_help(const char* program);
void print_version();
// The text a command line asks for instead of a split (usage, help or
// version); the status it ends with.
int show_text(const run_settings& settings, const char* program);
