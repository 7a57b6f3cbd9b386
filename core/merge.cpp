#include "core/merge.hpp"

#include <algorithm>
#include <optional>

namespace vesperlark::core {
namespace {

// One side's steps from the base list: per base item kept, removed or replaced, and the items
// it added before each base item (the last place being after them all).
template <class T>
struct Steps {
    enum class Op { Keep, Remove, Replace };
    std::vector<Op> op;
    std::vector<T> with;
    std::vector<std::vector<T>> added;
};

// The table of the alignment grows with the product of the lengths; past this the lists are
// put together whole instead of item by item.
constexpr size_t largest_alignment = size_t(1) << 22;

// The fewest steps (a replacement counting as one) that turn `base` into `side`.
template <class T>
std::optional<Steps<T>> steps_of(const std::vector<T>& base, const std::vector<T>& side) {
    using Op = typename Steps<T>::Op;
    const size_t n = base.size(), m = side.size();
    Steps<T> s{std::vector<Op>(n, Op::Keep), std::vector<T>(n), std::vector<std::vector<T>>(n + 1)};
    size_t pre = 0;
    while (pre < n && pre < m && base[pre] == side[pre]) ++pre;
    size_t suf = 0;
    while (suf < n - pre && suf < m - pre && base[n - 1 - suf] == side[m - 1 - suf]) ++suf;
    const size_t bn = n - pre - suf, sm = m - pre - suf;
    if ((bn + 1) * (sm + 1) > largest_alignment) return std::nullopt;
    const size_t w = sm + 1;
    // d[i * w + j]: the distance from base[pre + i ..] to side[pre + j ..] inside the middle part.
    std::vector<uint32_t> d((bn + 1) * w);
    for (size_t j = 0; j <= sm; ++j) d[bn * w + j] = static_cast<uint32_t>(sm - j);
    for (size_t i = bn; i-- > 0;) {
        d[i * w + sm] = static_cast<uint32_t>(bn - i);
        for (size_t j = sm; j-- > 0;) {
            if (base[pre + i] == side[pre + j]) d[i * w + j] = d[(i + 1) * w + j + 1];
            else d[i * w + j] = 1 + std::min({d[(i + 1) * w + j + 1], d[(i + 1) * w + j], d[i * w + j + 1]});
        }
    }
    size_t i = 0, j = 0;
    while (i < bn || j < sm) {
        const uint32_t here = d[i * w + j];
        if (i < bn && j < sm && base[pre + i] == side[pre + j]) {
            ++i, ++j;
        } else if (i < bn && j < sm && here == d[(i + 1) * w + j + 1] + 1) {
            s.op[pre + i] = Op::Replace;
            s.with[pre + i] = side[pre + j];
            ++i, ++j;
        } else if (i < bn && here == d[(i + 1) * w + j] + 1) {
            s.op[pre + i] = Op::Remove;
            ++i;
        } else {
            s.added[pre + i].push_back(side[pre + j]);
            ++j;
        }
    }
    return s;
}

template <class T>
bool same_step(const Steps<T>& a, const Steps<T>& b, size_t k) {
    return a.op[k] == b.op[k] && (a.op[k] != Steps<T>::Op::Replace || a.with[k] == b.with[k]);
}

// Item by item; none when a side's steps are too costly to find. `clash` is set when both
// sides did different things to one base item.
template <class T>
std::optional<std::vector<T>> merge_items(const std::vector<T>& base, const std::vector<T>& ours,
                                          const std::vector<T>& theirs, Side prefer, bool& clash) {
    using Op = typename Steps<T>::Op;
    auto o = steps_of(base, ours);
    auto t = steps_of(base, theirs);
    if (!o || !t) return std::nullopt;
    const Steps<T>& first = prefer == Side::Ours ? *o : *t;
    const Steps<T>& second = prefer == Side::Ours ? *t : *o;
    std::vector<T> out;
    for (size_t k = 0; k <= base.size(); ++k) {
        // Items both sides added are all kept, each was someone's edit; one both added, once.
        const auto& a = first.added[k];
        out.insert(out.end(), a.begin(), a.end());
        for (const T& item : second.added[k])
            if (std::find(a.begin(), a.end(), item) == a.end()) out.push_back(item);
        if (k == base.size()) break;
        const Steps<T>* step = &first;
        if (first.op[k] == Op::Keep) step = &second;
        else if (second.op[k] != Op::Keep && !same_step(first, second, k)) clash = true;
        if (step->op[k] == Op::Keep) out.push_back(base[k]);
        else if (step->op[k] == Op::Replace) out.push_back(step->with[k]);
    }
    return out;
}

struct Picker {
    Side prefer;
    std::vector<std::string> replaced;

    void note(const char* what) {
        if (std::find(replaced.begin(), replaced.end(), what) == replaced.end()) replaced.emplace_back(what);
    }

    template <class T>
    T pick(const T& base, const T& ours, const T& theirs, const char* what) {
        if (ours == base) return theirs;
        if (theirs == base || ours == theirs) return ours;
        note(what);
        return prefer == Side::Ours ? ours : theirs;
    }

    // `order` puts a merged list in the order its operations keep and tells whether it can be;
    // when it can't, the preferred side's list stands.
    template <class T, class Order>
    std::vector<T> pick_list(const std::vector<T>& base, const std::vector<T>& ours, const std::vector<T>& theirs,
                             const char* what, Order order) {
        if (ours == base) return theirs;
        if (theirs == base || ours == theirs) return ours;
        bool clash = false;
        std::optional<std::vector<T>> merged = merge_items(base, ours, theirs, prefer, clash);
        if (merged && order(*merged)) {
            if (clash) note(what);
            return std::move(*merged);
        }
        note(what);
        return prefer == Side::Ours ? ours : theirs;
    }
};

// Items that each cover a stretch: in start order, none running into the next.
template <class T>
bool in_order_apart(std::vector<T>& items) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.start < b.start; });
    for (size_t i = 1; i < items.size(); ++i)
        if (items[i - 1].end > items[i].start) return false;
    return true;
}

bool splits_in_order(std::vector<double>& splits) {
    std::sort(splits.begin(), splits.end());
    splits.erase(std::unique(splits.begin(), splits.end()), splits.end());
    return true;
}

// Left-out stretches of both sides overlapping become one.
bool ranges_joined(std::vector<Range>& ranges) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> joined;
    for (const Range& r : ranges) {
        if (!joined.empty() && r.first <= joined.back().second) joined.back().second = std::max(joined.back().second, r.second);
        else joined.push_back(r);
    }
    ranges = std::move(joined);
    return true;
}

bool any_order(std::vector<Mask>&) { return true; }

}  // namespace

Merged merge_projects(const Project& base, const Project& ours, const Project& theirs, Side prefer) {
    Picker p{.prefer = prefer, .replaced = {}};
    Project out;
    out.duration = p.pick(base.duration, ours.duration, theirs.duration, "the length");
    out.width = p.pick(base.width, ours.width, theirs.width, "the picture size");
    out.height = p.pick(base.height, ours.height, theirs.height, "the picture size");
    out.zooms = p.pick_list(base.zooms, ours.zooms, theirs.zooms, "the zooms", in_order_apart<Zoom>);
    out.masks = p.pick_list(base.masks, ours.masks, theirs.masks, "the hidden areas", any_order);
    const Style &b = base.style, &o = ours.style, &t = theirs.style;
    out.style.background = p.pick(b.background, o.background, t.background, "the background");
    out.style.padding = p.pick(b.padding, o.padding, t.padding, "the padding");
    out.style.radius = p.pick(b.radius, o.radius, t.radius, "the corners");
    out.style.shadow = p.pick(b.shadow, o.shadow, t.shadow, "the shadow");
    out.style.aspect = p.pick(b.aspect, o.aspect, t.aspect, "the frame's shape");
    out.style.cursor_scale = p.pick(b.cursor_scale, o.cursor_scale, t.cursor_scale, "the cursor size");
    out.style.cursor_smoothing =
        p.pick(b.cursor_smoothing, o.cursor_smoothing, t.cursor_smoothing, "the cursor smoothing");
    out.style.click_effect = p.pick(b.click_effect, o.click_effect, t.click_effect, "the click rings");
    out.style.hide_idle_cursor =
        p.pick(b.hide_idle_cursor, o.hide_idle_cursor, t.hide_idle_cursor, "the hiding of the resting cursor");
    out.blanks = p.pick(base.blanks, ours.blanks, theirs.blanks, "the blank cutting");
    out.cuts = p.pick_list(base.cuts, ours.cuts, theirs.cuts, "the pauses", in_order_apart<Cut>);
    out.splits = p.pick_list(base.splits, ours.splits, theirs.splits, "the splits", splits_in_order);
    out.removed = p.pick_list(base.removed, ours.removed, theirs.removed, "the trims", ranges_joined);
    out.speed = p.pick(base.speed, ours.speed, theirs.speed, "the speed");
    out.music = p.pick_list(base.music, ours.music, theirs.music, "the music", in_order_apart<Music>);
    out.duck = p.pick(base.duck, ours.duck, theirs.duck, "the lowering of the music");
    out.denoise = p.pick(base.denoise, ours.denoise, theirs.denoise, "the noise reduction");
    return {.project = std::move(out), .replaced = std::move(p.replaced)};
}

}  // namespace vesperlark::core
