// The options, one row each: its name, whether it takes a value, what it
// sets in the settings, and its help. Reading the command line and the
// help both go by this table.
#pragma once

#include <string>

#include "app/settings.h"

// An option's value is applied to the settings; false when it is not a
// value the option accepts.
using apply_value = bool (*)(run_settings&, const std::string&);

struct option_spec {
  const char* name;
  bool takes_value;
  apply_value apply;
  const char* value_word;  // for --help
  // The description, in one or two lines (the second may be empty); built
  // from the limits the option checks, so that the help gives those.
  std::string help[2];
  // What a refused value could have been, said after the refusal; empty
  // for an option without a value.
  std::string allowed = "";
  // An option whose value may be left out (--mp3): the value it then
  // takes. Such a value is given only as --name=VALUE, so that the word
  // after the option stays an argument of its own. Null for the others.
  const char* bare_value = nullptr;
};

// Every option, in the order the help lists them.
struct option_list {
  const option_spec* first;
  const option_spec* last;
  const option_spec* begin() const { return first; }
  const option_spec* end() const { return last; }
};
option_list all_options();

// The option named `name` (as "--gaps"), or null.
const option_spec* find_option(const std::string& name);
