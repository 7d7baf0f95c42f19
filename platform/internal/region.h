// A set of pixels as non-overlapping rectangles: the window manager's update
// and visible regions. Small and exact; the window counts are tiny.
#ifndef VELDRUN_INTERNAL_REGION_H
#define VELDRUN_INTERNAL_REGION_H

#include <windows.h>

#include <algorithm>
#include <vector>

namespace vd {

// Keeps a set of pixels as a flat list of non-empty rectangles whose right and bottom edges lie
// outside them, and does set arithmetic on that list. Subtraction is the base step: it splits each
// rectangle around the cut, and adding uses it to trim a newcomer to what is not yet held. Nothing
// merges neighbours, so repeated edits can leave the same area in more and smaller pieces.
inline bool RectEmpty(const RECT &r) {
    return r.right <= r.left || r.bottom <= r.top;
}

inline RECT RectIntersect(const RECT &a, const RECT &b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top),
           std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Rectangles that are apart or only touch come out with an edge at or past its opposite; they
    // become one zero rectangle, so callers need only test RectEmpty.
    if (RectEmpty(r))
        r = RECT{0, 0, 0, 0};
    return r;
}

inline RECT RectOffset(RECT r, int dx, int dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
}

class Region {
  public:
    Region() = default;
    explicit Region(const RECT &r) {
        if (!RectEmpty(r))
            rects_.push_back(r);
    }
    bool Empty() const { return rects_.empty(); }
    const std::vector<RECT> &Rects() const { return rects_; }
    void Clear() { rects_.clear(); }

    RECT Bounds() const {
        if (rects_.empty())
            return RECT{0, 0, 0, 0};
        RECT b = rects_[0];
        for (const RECT &r : rects_) {
            b.left = std::min(b.left, r.left);
            b.top = std::min(b.top, r.top);
            b.right = std::max(b.right, r.right);
            b.bottom = std::max(b.bottom, r.bottom);
        }
        return b;
    }

    void Subtract(const RECT &cut) {
        if (RectEmpty(cut))
            return;
        std::vector<RECT> out;
        out.reserve(rects_.size() + 4);
        for (const RECT &r : rects_) {
            RECT i = RectIntersect(r, cut);
            if (RectEmpty(i)) {
                out.push_back(r);
                continue;
            }
            // Up to four pieces of r around i.
            if (r.top < i.top)
                out.push_back(RECT{r.left, r.top, r.right, i.top});
            // The strips above and below take r's full width, so the side strips span only i's
            // height and no two pieces overlap. Cutting {2,3,5,6} from {0,0,10,10} leaves
            // {0,0,10,3}, {0,6,10,10}, {0,3,2,6} and {5,3,10,6}.
            if (i.bottom < r.bottom)
                out.push_back(RECT{r.left, i.bottom, r.right, r.bottom});
            if (r.left < i.left)
                out.push_back(RECT{r.left, i.top, i.left, i.bottom});
            if (i.right < r.right)
                out.push_back(RECT{i.right, i.top, r.right, i.bottom});
        }
        rects_.swap(out);
    }

    void Subtract(const Region &cut) {
        for (const RECT &r : cut.rects_)
            Subtract(r);
    }

    void Add(const RECT &add) {
        if (RectEmpty(add))
            return;
        // Only the part of `add` that no held rectangle covers is appended, which keeps the list
        // free of overlaps.
        Region piece(add);
        for (const RECT &r : rects_)
            piece.Subtract(r);
        rects_.insert(rects_.end(), piece.rects_.begin(), piece.rects_.end());
    }

    void Add(const Region &other) {
        for (const RECT &r : other.rects_)
            Add(r);
    }

    void Intersect(const RECT &clip) {
        std::vector<RECT> out;
        for (const RECT &r : rects_) {
            RECT i = RectIntersect(r, clip);
            if (!RectEmpty(i))
                out.push_back(i);
        }
        rects_.swap(out);
    }

    void Intersect(const Region &other) {
        std::vector<RECT> out;
        for (const RECT &a : rects_)
            for (const RECT &b : other.rects_) {
                // Both lists are free of overlaps, so the pairwise intersections are too.
                RECT i = RectIntersect(a, b);
                if (!RectEmpty(i))
                    out.push_back(i);
            }
        rects_.swap(out);
    }

    void Offset(int dx, int dy) {
        for (RECT &r : rects_)
            r = RectOffset(r, dx, dy);
    }

  private:
    std::vector<RECT> rects_;
};

} // namespace vd

#endif
