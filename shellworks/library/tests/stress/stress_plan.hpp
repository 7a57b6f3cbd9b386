#pragma once
// What the many-writers test and its worker processes agree on: the ids, the operations and the
// lines of the log each worker leaves behind.
//
// Every change leaves a trace that a later lost update would wipe out:
// - a save carries the link "p<process>t<thread>" labelled with its counter (a caller's link
//   replaces the stored one of the same target) and one tag of its own;
// - a tag edit replaces the tags with one marker of its own;
// - a status change sets one status by hand.
// Saves always say "recording" and every status set by hand is beyond it, so by the hand-set
// rule a save never moves the status: the last status set stays.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace stress {

inline constexpr int ids = 20;

inline std::string id_of(int index) { return fmt::format("stress:item {}", index); }
inline std::string link_target(int process, int thread) { return fmt::format("p{}t{}", process, thread); }
inline std::string save_tag(int process, int thread, int n) { return fmt::format("save.{}.{}.{}", process, thread, n); }
inline std::string edit_tag(int process, int thread, int n) { return fmt::format("edit.{}.{}.{}", process, thread, n); }

// One line per operation: "<op> <id index> <process> <thread> <n> <status> <start ns> <end ns>",
// op being S (save), T (tag edit) or H (status by hand); the times from CLOCK_MONOTONIC, which
// all processes share.
struct Op {
    char op = 'S';
    int id = 0;
    int process = 0;
    int thread = 0;
    int n = 0;
    int status = 0;
    uint64_t start = 0;
    uint64_t end = 0;
};

}  // namespace stress
