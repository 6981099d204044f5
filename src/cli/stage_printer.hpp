// Progress lines of a command's analysis on the terminal.
#pragma once

#include "evaluate/progress.hpp"

namespace hv::cli {

// A listener that writes each stage with the seconds since its creation to stderr, one line
// per stage, when stderr is a terminal; otherwise an empty one, so that piped or captured
// output stays as it is.
evaluate::Progress terminal_stages();

}  // namespace hv::cli
