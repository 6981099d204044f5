// How an input name is shown in every list and table of the report: one rule for the inputs
// table, the impact chart, the out-of-sample plan and the strategy banner, so a reader can
// match a name across them.
#pragma once

#include <string>
#include <string_view>

namespace hv::report {

// The widest a shown name may be: NAME_WIDTH points in the Body font at NAME_SIZE (the room of
// the inputs table's name column). Every other place that lists names gives them at least as
// much room at its own size.
inline constexpr double NAME_SIZE = 8.4;
inline constexpr double NAME_WIDTH = 164;

// The name as shown: whole up to 30 characters; past that 28 of its characters, the first two
// thirds and the last third around an ellipsis, so names that share a long beginning still
// differ where they differ at the end; and fewer still when it would be wider than NAME_WIDTH.
std::string shown_name(std::string_view name);

}  // namespace hv::report
