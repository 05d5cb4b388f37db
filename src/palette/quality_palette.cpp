// SPDX-License-Identifier: MIT
// The quality palette: the census's occupied fine cells, weighted by their pixels, are split
// greedily into boxes (always the box of the largest weighted error, at the cut along its widest
// axis that leaves the least error), and the boxes' means are then refined by Lloyd passes.
// Lloyd passes stop in the nearest local optimum, often with two colours sharing a group that
// one would serve while another group needs two: a few swaps then move the least missed colour
// into the group of the largest error, and each is kept only when the passes after it end with
// less error. Every distance is the conversion's own weighted Ycc distance, so the palette is
// fitted to the measure by which the pixels later choose their entries. Pinned entries take part in
// the passes but never move. Last, every built colour moves a little away from the picture's mean,
// so that the diffusion can still reach the colours at the edges of its group (a group's mean
// lies inside it, and what lies beyond the palette's outer colours the dither cannot mix).
// Everything is serial and in a fixed order: the same bytes everywhere.
#include "palette/build_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace vexa {

namespace {

struct WeightedCell {
    double weight;     // pixels
    double rgb[3];     // their mean
    double coord[3];   // the mean in Ycc, scaled by the square roots of the weights
    std::int32_t next; // scratch: the entry the cell went to in the last pass
};

struct Centre {
    double rgb[3];
    double coord[3];
};

struct QualityWork {
    WeightedCell cells[32 * 32 * 32];
    std::int32_t order[32 * 32 * 32];
    double prefix[32 * 32 * 32 + 1][4]; // weight and the three weighted coordinates
    double upper[32 * 32 * 32];         // Lloyd's bounds: on the distance to the cell's own centre,
    double lower[32 * 32 * 32];         // and to any other
};

constexpr int lloyd_passes = 24;
// Moves of one colour into another's group tried after the Lloyd passes; most of the gain comes
// from the first few, and each costs a Lloyd run.
constexpr int swap_trials = 8;

// How far the outward step goes, in standard deviations of the colour's group along the line
// from the picture's mean. Measured on the quality bench: 0.2 suits up to 8 built colours; with
// more (after the swaps) the groups are narrow, and 0.3 keeps the picture seen from a distance
// as close for a little of the plain error.
double outward_step(int built) {
    return built > 8 ? 0.3 : 0.2;
}

void to_coord(const Weights& w, const double rgb[3], double coord[3]) {
    const double r = rgb[0];
    const double g = rgb[1];
    const double b = rgb[2];
    coord[0] = std::sqrt(static_cast<double>(w.y)) * (3 * r + 6 * g + b);
    coord[1] = std::sqrt(static_cast<double>(w.r)) * (5 * (r - g));
    coord[2] = std::sqrt(static_cast<double>(w.b)) * (2.5 * (2 * b - r - g));
}

double distance(const double a[3], const double b[3]) {
    const double d0 = a[0] - b[0];
    const double d1 = a[1] - b[1];
    const double d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

struct Box {
    int first;
    int count;
    double error; // weighted squared distance of its cells to their mean
};

// Weighted error of the cells order[first..first+count), from their moments.
double box_error(const QualityWork& q, int first, int count) {
    double w = 0;
    double s[3] = {0, 0, 0};
    double ss = 0;
    for (int i = first; i < first + count; ++i) {
        const WeightedCell& cell = q.cells[q.order[i]];
        w += cell.weight;
        for (int a = 0; a < 3; ++a) {
            s[a] += cell.weight * cell.coord[a];
            ss += cell.weight * cell.coord[a] * cell.coord[a];
        }
    }
    const double e = ss - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / w;
    return e > 0 ? e : 0;
}

// Cuts the box at the point along its widest axis that leaves the least error; returns the
// number of cells in the first part.
int split_box(QualityWork& q, const Box& box) {
    int axis = 0;
    double widest = -1;
    for (int a = 0; a < 3; ++a) {
        double lo = q.cells[q.order[box.first]].coord[a];
        double hi = lo;
        for (int i = box.first; i < box.first + box.count; ++i) {
            lo = std::min(lo, q.cells[q.order[i]].coord[a]);
            hi = std::max(hi, q.cells[q.order[i]].coord[a]);
        }
        if (hi - lo > widest) {
            widest = hi - lo;
            axis = a;
        }
    }
    std::int32_t* begin = q.order + box.first;
    std::sort(begin, begin + box.count, [&q, axis](std::int32_t x, std::int32_t y) {
        const double cx = q.cells[x].coord[axis];
        const double cy = q.cells[y].coord[axis];
        return cx < cy || (cx == cy && x < y);
    });
    // Prefix moments along the sorted cells; the error of a part is ss - |s|^2 / w, and since
    // ss adds up over both parts, the best cut maximises the sum of |s|^2 / w.
    for (int a = 0; a < 4; ++a) {
        q.prefix[0][a] = 0;
    }
    for (int i = 0; i < box.count; ++i) {
        const WeightedCell& cell = q.cells[begin[i]];
        q.prefix[i + 1][0] = q.prefix[i][0] + cell.weight;
        for (int a = 0; a < 3; ++a) {
            q.prefix[i + 1][a + 1] = q.prefix[i][a + 1] + cell.weight * cell.coord[a];
        }
    }
    const double* all = q.prefix[box.count];
    int best = 1;
    double best_gain = -1;
    for (int i = 1; i < box.count; ++i) {
        const double* p = q.prefix[i];
        const double w1 = p[0];
        const double w2 = all[0] - w1;
        double n1 = 0;
        double n2 = 0;
        for (int a = 1; a < 4; ++a) {
            n1 += p[a] * p[a];
            n2 += (all[a] - p[a]) * (all[a] - p[a]);
        }
        const double gain = n1 / w1 + n2 / w2;
        if (gain > best_gain) {
            best_gain = gain;
            best = i;
        }
    }
    return best;
}

void box_mean(const QualityWork& q, int first, int count, double rgb[3]) {
    double w = 0;
    double s[3] = {0, 0, 0};
    for (int i = first; i < first + count; ++i) {
        const WeightedCell& cell = q.cells[q.order[i]];
        w += cell.weight;
        for (int a = 0; a < 3; ++a) {
            s[a] += cell.weight * cell.rgb[a];
        }
    }
    for (int a = 0; a < 3; ++a) {
        rgb[a] = s[a] / w;
    }
}

// Greedy splits until there are `wanted` boxes or no box can be cut; returns the boxes made.
int seed_boxes(QualityWork& q, int cells, int wanted, Box* boxes) {
    boxes[0] = Box{0, cells, box_error(q, 0, cells)};
    int count = 1;
    while (count < wanted) {
        int pick = -1;
        for (int i = 0; i < count; ++i) {
            if (boxes[i].count > 1 && (pick < 0 || boxes[i].error > boxes[pick].error)) {
                pick = i;
            }
        }
        if (pick < 0) {
            break;
        }
        const Box whole = boxes[pick];
        const int first_part = split_box(q, whole);
        boxes[pick] = Box{whole.first, first_part, box_error(q, whole.first, first_part)};
        boxes[count] = Box{whole.first + first_part, whole.count - first_part,
                           box_error(q, whole.first + first_part, whole.count - first_part)};
        ++count;
    }
    return count;
}

// The nearest centre to the cell and the distances (not squared) to it and to the second
// nearest; the lowest index on a tie.
int search(const WeightedCell& cell, const Centre* centres, int total, double* near,
           double* second) {
    int nearest = 0;
    double best = distance(cell.coord, centres[0].coord);
    double next = std::numeric_limits<double>::infinity();
    for (int k = 1; k < total; ++k) {
        const double d = distance(cell.coord, centres[k].coord);
        if (d < best) {
            next = best;
            best = d;
            nearest = k;
        } else if (d < next) {
            next = d;
        }
    }
    *near = std::sqrt(best);
    *second = std::sqrt(next);
    return nearest;
}

// Lloyd passes: every cell goes to its nearest centre; the movable centres (from `movable`)
// take the mean of their cells. A movable centre left without cells moves to the cell that
// costs the most where it is.
// A cell keeps its centre without a search while bounds show that no other can be nearer: an
// upper bound on the distance to its own (grown by how far that centre moved), a lower bound on
// the distance to any other (shrunk by the farthest move), and half the gap from its centre to
// the next. The bounds carry a small margin, so a search skipped is one whose answer is sure,
// and the passes end exactly as searches of every cell would.
// Bounded: the cells' bounds hold for the centres as they were before `moved` (if not negative)
// went from `from` to where it is now, as assign() leaves them.
void lloyd(QualityWork& q, int cells, Centre* centres, int movable, int total, const Weights& w,
           int moved = -1, const double* from = nullptr) {
    constexpr double margin = 1 - 1e-9;
    double sums[256][4];
    double shift[256] = {};
    double half_gap[256];
    bool searched = moved >= 0;
    if (searched) {
        shift[moved] = std::sqrt(distance(from, centres[moved].coord));
    }
    for (int pass = 0; pass < lloyd_passes; ++pass) {
        std::memset(sums, 0, sizeof sums);
        int farthest = 0;
        for (int j = 0; j < total; ++j) {
            half_gap[j] = std::numeric_limits<double>::infinity();
            for (int k = 0; k < total; ++k) {
                if (k != j) {
                    half_gap[j] = std::min(
                        half_gap[j], 0.5 * std::sqrt(distance(centres[j].coord, centres[k].coord)));
                }
            }
            farthest = shift[j] > shift[farthest] ? j : farthest;
        }
        double runner_up = 0;
        for (int j = 0; j < total; ++j) {
            runner_up = j != farthest ? std::max(runner_up, shift[j]) : runner_up;
        }
        bool changed = false;
        for (int i = 0; i < cells; ++i) {
            WeightedCell& cell = q.cells[i];
            int nearest = cell.next;
            bool sure = false;
            if (searched && nearest >= 0) {
                q.upper[i] += shift[nearest];
                q.lower[i] -= nearest == farthest ? runner_up : shift[farthest];
                const double limit = std::max(half_gap[nearest], q.lower[i]) * margin;
                sure = q.upper[i] < limit;
                if (!sure) {
                    q.upper[i] = std::sqrt(distance(cell.coord, centres[nearest].coord));
                    sure = q.upper[i] < limit;
                }
            }
            if (!sure) {
                nearest = search(cell, centres, total, &q.upper[i], &q.lower[i]);
            }
            changed = changed || cell.next != nearest;
            cell.next = nearest;
            sums[nearest][0] += cell.weight;
            for (int a = 0; a < 3; ++a) {
                sums[nearest][a + 1] += cell.weight * cell.rgb[a];
            }
        }
        searched = true;
        if (!changed && pass > 0) {
            return;
        }
        for (int k = movable; k < total; ++k) {
            double before[3];
            std::memcpy(before, centres[k].coord, sizeof before);
            if (sums[k][0] > 0) {
                for (int a = 0; a < 3; ++a) {
                    centres[k].rgb[a] = sums[k][a + 1] / sums[k][0];
                }
                to_coord(w, centres[k].rgb, centres[k].coord);
                shift[k] = std::sqrt(distance(before, centres[k].coord));
                continue;
            }
            int worst = -1;
            double worst_cost = 0;
            for (int i = 0; i < cells; ++i) {
                const WeightedCell& cell = q.cells[i];
                const double cost = cell.weight * distance(cell.coord, centres[cell.next].coord);
                if (cost > worst_cost) {
                    worst_cost = cost;
                    worst = i;
                }
            }
            if (worst >= 0) {
                std::memcpy(centres[k].rgb, q.cells[worst].rgb, sizeof centres[k].rgb);
                std::memcpy(centres[k].coord, q.cells[worst].coord, sizeof centres[k].coord);
                q.cells[worst].next = k;
                // That cell changed centres outside a search: its bounds no longer hold.
                q.upper[worst] = std::numeric_limits<double>::infinity();
                q.lower[worst] = -std::numeric_limits<double>::infinity();
            }
            shift[k] = std::sqrt(distance(before, centres[k].coord));
        }
    }
}

// Assigns every cell to its nearest centre (the lowest index on a tie); returns the total weighted
// error, and fills each centre's error and the cost of taking it away (its cells' step to their
// second nearest).
double assign(QualityWork& q, int cells, const Centre* centres, int total, double* error,
              double* removal) {
    double all = 0;
    for (int k = 0; k < total; ++k) {
        error[k] = 0;
        removal[k] = 0;
    }
    for (int i = 0; i < cells; ++i) {
        WeightedCell& cell = q.cells[i];
        int nearest = 0;
        double best = distance(cell.coord, centres[0].coord);
        double second = std::numeric_limits<double>::infinity();
        for (int k = 1; k < total; ++k) {
            const double d = distance(cell.coord, centres[k].coord);
            if (d < best) {
                second = best;
                best = d;
                nearest = k;
            } else if (d < second) {
                second = d;
            }
        }
        cell.next = nearest;
        q.upper[i] = std::sqrt(best);
        q.lower[i] = std::sqrt(second);
        error[nearest] += cell.weight * best;
        removal[nearest] += cell.weight * (second - best);
        all += cell.weight * best;
    }
    return all;
}

// Tries moving the built centre that is least missed into the group of the largest error, and
// keeps the move when the Lloyd passes after it end with less error.
void swap_centres(QualityWork& q, int cells, Centre* centres, int movable, int total,
                  const Weights& w) {
    double error[256];
    double removal[256];
    Centre saved[256];
    double now = assign(q, cells, centres, total, error, removal);
    int failed = 0;
    for (int trial = 0; trial < swap_trials && total - movable > 1; ++trial) {
        // After a failed move the next try takes another of the three largest groups, then the
        // next least missed centre.
        const int rank_least = failed / 3;
        const int rank_worst = failed % 3;
        if (rank_least >= total - movable) {
            break;
        }
        int order_least[256];
        int order_worst[256];
        int n = 0;
        for (int k = movable; k < total; ++k) {
            order_least[n++] = k;
        }
        std::sort(order_least, order_least + n, [&removal](int a, int b) {
            return removal[a] < removal[b] || (removal[a] == removal[b] && a < b);
        });
        const int least = order_least[rank_least];
        int m = 0;
        for (int k = 0; k < total; ++k) {
            if (k != least) {
                order_worst[m++] = k;
            }
        }
        std::sort(order_worst, order_worst + m, [&error](int a, int b) {
            return error[a] > error[b] || (error[a] == error[b] && a < b);
        });
        if (rank_worst >= m) {
            ++failed;
            continue;
        }
        const int worst = order_worst[rank_worst];
        int far = -1;
        double far_cost = 0;
        for (int i = 0; i < cells; ++i) {
            const WeightedCell& cell = q.cells[i];
            if (cell.next != worst) {
                continue;
            }
            const double cost = cell.weight * distance(cell.coord, centres[worst].coord);
            if (cost > far_cost) {
                far_cost = cost;
                far = i;
            }
        }
        if (far < 0) {
            ++failed;
            continue;
        }
        std::memcpy(saved, centres, sizeof(Centre) * static_cast<std::size_t>(total));
        // Halfway between the group's centre and its costliest cell.
        for (int a = 0; a < 3; ++a) {
            centres[least].rgb[a] = 0.5 * (centres[worst].rgb[a] + q.cells[far].rgb[a]);
        }
        to_coord(w, centres[least].rgb, centres[least].coord);
        lloyd(q, cells, centres, movable, total, w, least, saved[least].coord);
        double e2[256];
        double r2[256];
        const double after = assign(q, cells, centres, total, e2, r2);
        if (after < now) {
            now = after;
            std::memcpy(error, e2, sizeof error);
            std::memcpy(removal, r2, sizeof removal);
            failed = 0;
        } else {
            std::memcpy(centres, saved, sizeof(Centre) * static_cast<std::size_t>(total));
            assign(q, cells, centres, total, error, removal);
            ++failed;
        }
    }
}

// Moves every built centre away from the cells' mean, by outward_step() times the spread of its
// own cells along that direction: far for a few broad groups, hardly at all for many small ones.
void step_outward(const QualityWork& q, int cells, Centre* centres, int movable, int total) {
    const double reach = outward_step(total - movable);
    double mean[3] = {0, 0, 0};
    double all = 0;
    for (int i = 0; i < cells; ++i) {
        const WeightedCell& cell = q.cells[i];
        all += cell.weight;
        for (int a = 0; a < 3; ++a) {
            mean[a] += cell.weight * cell.rgb[a];
        }
    }
    for (int a = 0; a < 3; ++a) {
        mean[a] /= all;
    }
    double along[256][3];
    double spread[256][2] = {}; // weight and weighted squared distance along the direction
    for (int k = movable; k < total; ++k) {
        double length = 0;
        for (int a = 0; a < 3; ++a) {
            along[k][a] = centres[k].rgb[a] - mean[a];
            length += along[k][a] * along[k][a];
        }
        length = std::sqrt(length);
        for (int a = 0; a < 3; ++a) {
            along[k][a] = length > 0 ? along[k][a] / length : 0;
        }
    }
    for (int i = 0; i < cells; ++i) {
        const WeightedCell& cell = q.cells[i];
        const int k = cell.next;
        if (k < movable) {
            continue;
        }
        double d = 0;
        for (int a = 0; a < 3; ++a) {
            d += (cell.rgb[a] - centres[k].rgb[a]) * along[k][a];
        }
        spread[k][0] += cell.weight;
        spread[k][1] += cell.weight * d * d;
    }
    for (int k = movable; k < total; ++k) {
        if (spread[k][0] > 0) {
            const double step = reach * std::sqrt(spread[k][1] / spread[k][0]);
            for (int a = 0; a < 3; ++a) {
                centres[k].rgb[a] += step * along[k][a];
            }
        }
    }
}

std::uint8_t to_byte(double v) {
    const double rounded = std::floor(v + 0.5);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0, 255.0));
}

} // namespace

Status build_quality_entries(RunContext& c, BuildTables& t) {
    std::unique_ptr<QualityWork> work(new (std::nothrow) QualityWork);
    if (!work) {
        return out_of_memory();
    }
    QualityWork& q = *work;
    const Weights w = c.settings.weights();
    int cells = 0;
    for (int f = 0; f < 32 * 32 * 32; ++f) {
        const ColorSum& fine = t.fine_sums[f];
        if (fine.pixels == 0) {
            continue;
        }
        WeightedCell& cell = q.cells[cells];
        cell.weight = static_cast<double>(fine.pixels);
        cell.rgb[0] = static_cast<double>(fine.sum_r) / cell.weight;
        cell.rgb[1] = static_cast<double>(fine.sum_g) / cell.weight;
        cell.rgb[2] = static_cast<double>(fine.sum_b) / cell.weight;
        to_coord(w, cell.rgb, cell.coord);
        cell.next = -1;
        q.order[cells] = cells;
        ++cells;
    }

    const int pinned = t.pal_count;
    const int wanted = t.usable - pinned;
    Centre centres[256];
    for (int k = 0; k < pinned; ++k) {
        const ImageDesc& image = c.out_image;
        centres[k].rgb[0] = image.pal_r[k];
        centres[k].rgb[1] = image.pal_g[k];
        centres[k].rgb[2] = image.pal_b[k];
        to_coord(w, centres[k].rgb, centres[k].coord);
    }
    int made = 0;
    if (cells > 0 && wanted > 0) {
        Box boxes[256];
        made = seed_boxes(q, cells, wanted, boxes);
        for (int i = 0; i < made; ++i) {
            Centre& centre = centres[pinned + i];
            box_mean(q, boxes[i].first, boxes[i].count, centre.rgb);
            to_coord(w, centre.rgb, centre.coord);
        }
        lloyd(q, cells, centres, pinned, pinned + made, w);
        swap_centres(q, cells, centres, pinned, pinned + made, w);
        step_outward(q, cells, centres, pinned, pinned + made);
    }

    c.phase(Phase::frequent_centroids);
    for (int i = 0; i < wanted; ++i) {
        // Fewer colours than entries: the spare entries repeat the last colour made (black
        // when the picture has no pixels).
        std::int16_t rgb[3] = {0, 0, 0};
        if (made > 0) {
            const Centre& centre = centres[pinned + std::min(i, made - 1)];
            for (int a = 0; a < 3; ++a) {
                rgb[a] = to_byte(centre.rgb[a]);
            }
        }
        c.line(PaletteLine{EntryKind::plain, t.pal_count, rgb[0], rgb[1], rgb[2], 0, 0, 0, 0});
        pal_add(rgb[0], rgb[1], rgb[2], &c.out_image, &t.pal_count);
    }
    return {};
}

} // namespace vexa
