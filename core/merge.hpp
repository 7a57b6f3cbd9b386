#pragma once
// Two writers of one project.json: the window and another process each change the project
// from the same starting point, and the two changes are put together field by field. Lists of
// items are put together item by item: an item one side added, removed or changed keeps that
// side's step. Where both sides changed the same thing differently, the preferred side's value
// stands and the thing is named, so that the person can be told what was replaced.

#include <string>
#include <vector>

#include "core/project.hpp"

namespace vesperlark::core {

enum class Side { Ours, Theirs };

struct Merged {
    Project project;
    // What both sides changed differently, in the words the window uses ("the padding",
    // "the hidden areas"), in field order, each once; the preferred side's value was kept.
    std::vector<std::string> replaced;
};

// `base` is what both changes started from; `ours` and `theirs` the two results. A field that
// only one side changed takes that side's value; one changed by both to the same value takes
// it; one changed by both differently takes the `prefer` side's value and is named. Lists that
// keep an order (zooms, music, pauses, splits, left-out stretches) come out in that order; when
// the two sides' items can't be put together in it, the preferred side's list stands whole.
Merged merge_projects(const Project& base, const Project& ours, const Project& theirs, Side prefer = Side::Ours);

}  // namespace vesperlark::core
