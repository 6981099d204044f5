// The landscape analysis primitives: statistics over the table of passes.
#pragma once

#include "landscape/columns.hpp"
#include "landscape/composite.hpp"
#include "landscape/families.hpp"
#include "landscape/impact.hpp"
#include "landscape/input_space.hpp"
#include "landscape/neighbours.hpp"
#include "landscape/no_effect.hpp"
#include "landscape/recommend.hpp"
#include "landscape/signatures.hpp"
#include "landscape/tested_ranges.hpp"
